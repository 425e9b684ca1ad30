// GB18030 line source: the first stage of every pass over a TXT capture.
//
// Gb18030LineFile reads blocks of up to 1 MiB, cuts each block where neither a line
// nor a multi-byte character is split, decodes a block at a time into UTF-32
// and hands out lines with their end (LF, CR LF or a lone CR) normalised to
// one LF. PushbackLineReader sits in front of it so the grammar can put lines
// back after looking ahead, counts the bytes consumed for progress, and asks
// the caller's stop check as it hands lines out; the file asks it too before
// each block, so every walk over a capture (a scan, a parse) ends within a
// few milliseconds of a stop, whatever the capture's or the line's size.
//
// Memory stays at one block plus the unread rest of the previous one; a line
// longer than 64 MiB is refused instead of growing the buffer without bound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/stop_check.h"
#include "platform/file_io.h"

namespace mml {

class ILineSource {
 public:
  virtual ~ILineSource() = default;
  // The next line (ending in LF unless it is the file's unterminated last
  // line); false when there is none.
  virtual bool read_line(std::u32string& line) = 0;
};

class Gb18030LineFile : public ILineSource {
 public:
  static constexpr std::size_t kBlockSize = 0x100000;
  static constexpr std::size_t kFirstBlockSize = 0x4000;
  static constexpr std::int64_t kMaxLineBytes = 64LL * 1024 * 1024;

  // Throws std::runtime_error "cannot open input file: <path>: <reason>".
  // `stop` is asked before each block is read: a line of many blocks (up to
  // 64 MiB without an end) is read by many fills before it is handed out, so
  // a stop must not wait for its end.
  explicit Gb18030LineFile(const std::filesystem::path& path, StopCheck stop = StopCheck());
  ~Gb18030LineFile() override = default;

  Gb18030LineFile(const Gb18030LineFile&) = delete;
  Gb18030LineFile& operator=(const Gb18030LineFile&) = delete;

  // Throws std::runtime_error "cannot read input file" on a read error, and
  // an error naming the file when a line passes 64 MiB.
  bool read_line(std::u32string& line) override;

  // `on_long_line` is called before each further read of a line that already
  // holds `chars` characters or more unread, so the caller can account for
  // the memory such a line takes before the rest of it is read.
  void set_long_line_hook(std::size_t chars, std::function<void()> on_long_line) {
    long_line_chars_ = chars;
    on_long_line_ = std::move(on_long_line);
  }

 private:
  bool fill_buffer();
  void grow_block();

  std::filesystem::path path_;
  platform::FileHandle file_;
  StopCheck stop_;
  std::string pending_;
  std::u32string buffer_;
  std::size_t block_size_ = kFirstBlockSize;
  std::int64_t bytes_read_ = 0;
  std::size_t read_position_ = 0;
  std::size_t scanned_ = 0;  // buffer index up to which no line end was found
  bool end_of_file_ = false;
  std::int64_t open_line_bytes_ = 0;  // input bytes since the last LF or CR
  std::size_t long_line_chars_ = 0;
  std::function<void()> on_long_line_;
};

// Bytes of `data` that can be decoded now without splitting a GB18030
// character, when more bytes may follow: a sequence that the next block could
// still complete is held back. Exposed for its tests.
std::size_t gb18030_complete_prefix(const char* data, std::size_t size);

class PushbackLineReader {
 public:
  // `stop` is asked before the first line and then every few lines or
  // every MiB of text (RowStopCheck), between whole lines.
  PushbackLineReader(ILineSource* source, bool count_bytes, std::function<void(std::int64_t)> progress,
                     StopCheck stop = StopCheck());
  PushbackLineReader(const PushbackLineReader&) = delete;
  PushbackLineReader& operator=(const PushbackLineReader&) = delete;

  bool next_line(std::u32string& line);
  void unread_line(const std::u32string& line);

  std::int64_t bytes_read() const { return bytes_read_; }

 private:
  void notify_progress(bool force);

  ILineSource* source_;
  std::vector<std::u32string> pushback_;
  bool count_bytes_;
  std::function<void(std::int64_t)> progress_;
  std::int64_t bytes_read_ = 0;
  std::int64_t bytes_at_last_report_ = 0;
  std::int64_t time_of_last_report_ = 0;
  StopCheck stop_;
  RowStopCheck line_stop_{stop_};
};

}  // namespace mml
