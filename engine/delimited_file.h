// Delimited text files: the on-disk form of every staged table and every CSV
// output.
//
// A field holding the delimiter, LF, CR or a double quote is written quoted
// with its quotes doubled; everything else is written as is. The writer
// buffers 64 KiB and encodes fields one by one (UTF-8, or GBK for the compact
// CSV form); the reader decodes UTF-8 in 64 KiB blocks (leniently for the
// system's own files, strictly for a user's) and reads rows back field by
// field, quoted runs included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/stop_check.h"
#include "platform/file_io.h"

namespace mml {

// Appends one UTF-8 field in the file form: quoted, with its quotes doubled,
// when it holds the delimiter, LF, CR or a double quote.
void append_delimited_field(std::string& out, const std::u32string& field, char delimiter);
void append_delimited_field(std::string& out, std::u32string_view field, char delimiter);
// The same for a field already in UTF-8, with an ASCII delimiter.
void append_delimited_utf8_field(std::string& out, std::string_view field, char delimiter);

class DelimitedFileWriter {
 public:
  // Creates or truncates the file; throws std::runtime_error
  // "cannot create file for writing: <path>: <reason>". The byte-order mark (EF BB BF) is
  // written whatever the encoding when write_utf8_bom is set.
  DelimitedFileWriter(const std::filesystem::path& path, char delimiter, std::string line_ending,
                      bool write_utf8_bom, bool gbk);
  // Opens an existing file to add rows at its end, as a writer closed earlier
  // left it; throws std::runtime_error "cannot open file for appending:
  // <path>: <reason>".
  struct AppendTo {};
  DelimitedFileWriter(AppendTo, const std::filesystem::path& path, char delimiter, std::string line_ending, bool gbk);
  // Flushes and closes a file still open; a failure here is swallowed.
  ~DelimitedFileWriter();

  DelimitedFileWriter(const DelimitedFileWriter&) = delete;
  DelimitedFileWriter& operator=(const DelimitedFileWriter&) = delete;

  // A check asked between pieces of about a MiB of one long field, so a
  // field of any length is written without waiting for its end once a stop
  // is asked; the pieces make the same bytes as the field written whole.
  void set_stop_check(StopCheck stop) { stop_ = std::move(stop); }

  void write_row(const std::vector<std::u32string>& fields);
  // Drops trailing empty fields first (compact CSV form).
  void write_row_trimmed(const std::vector<std::u32string>& fields);
  void write_fields(const std::vector<std::u32string>& fields, bool trim);
  // Appends bytes already in the file's form (rows encoded elsewhere with
  // append_delimited_field, line endings included).
  void write_encoded(std::string_view bytes);
  // Writes every row of a UTF-8 delimited file (source_delimiter, an ASCII
  // byte) exactly as reading each row with DelimitedFileReader and writing it
  // with write_row would (write_row_trimmed for the rows after the first when
  // trim_after_header is set), but on the bytes, without decoding them.
  // Returns false when the source holds bytes that decoding would change
  // (malformed or cut UTF-8), or when this writer encodes GBK: rows may then
  // be partly written, and the caller starts the file again with the reader.
  // Throws what the reader and flush throw, and what `stop` throws: it is
  // asked after every block of the source.
  bool copy_rows_from(const std::filesystem::path& source, char source_delimiter, bool trim_after_header,
                      const StopCheck& stop = StopCheck());
  // For an output flushed before it is published: its writeback starts
  // while it is written (FileHandle::start_writeback_as_written).
  void start_writeback_as_written() { file_.start_writeback_as_written(); }
  // Throws std::runtime_error "file write failed: <path>: <reason>"; the buffer then keeps its bytes.
  void flush();
  // Flushes and closes; reports a flush or close failure ("file write failed").
  void close();

 private:
  class RowCopy;  // the state of one copy_rows_from

  DelimitedFileWriter(platform::FileHandle file, const std::filesystem::path& path, char delimiter,
                      std::string line_ending, bool gbk);

  void append_field(const std::u32string& field);
  void append_long_field(const std::u32string& field);

  platform::FileHandle file_;
  std::filesystem::path path_;  // named in error messages
  char delimiter_;
  std::string line_ending_;
  std::string buffer_;
  bool gbk_;
  StopCheck stop_;
};

// How a reader decodes: the system's own staged files leniently, as
// utf8_to_utf32 does; a file a user supplies strictly, so a broken sequence
// reads as U+FFFD and can never take the line break after it.
enum class Utf8Decoding { lenient, strict };

class DelimitedFileReader {
 public:
  // Throws std::runtime_error "cannot open file for reading: <path>: <reason>".
  // `stop` is asked once every MiB or so of the file read, inside a row as
  // between rows: one row of any length cannot hold a stop back until its
  // end. What it throws leaves the reader in the middle of a row, to be
  // dropped.
  DelimitedFileReader(const std::filesystem::path& path, char32_t delimiter,
                      Utf8Decoding decoding = Utf8Decoding::lenient, StopCheck stop = StopCheck());
  ~DelimitedFileReader() = default;

  DelimitedFileReader(const DelimitedFileReader&) = delete;
  DelimitedFileReader& operator=(const DelimitedFileReader&) = delete;

  // The next row (always at least one field); false when no character is left.
  // A failed read throws std::runtime_error "cannot read file" rather than
  // ending the input early.
  bool read_row(std::vector<std::u32string>& row);
  bool next_char(char32_t& c);
  // True once strict decoding has replaced an ill-formed part of what was read.
  bool replaced_malformed_utf8() const { return replaced_malformed_; }

 private:
  bool fill_buffer();
  bool peek_char(char32_t& c);
  void decode(std::string_view bytes);

  platform::FileHandle file_;
  char32_t delimiter_;
  Utf8Decoding decoding_;
  StopCheck stop_;
  std::size_t unasked_bytes_ = 0;  // read since the stop was last asked
  bool replaced_malformed_ = false;
  std::string pending_;
  std::u32string text_;
  std::int64_t position_ = 0;
  bool at_end_ = false;
};

}  // namespace mml
