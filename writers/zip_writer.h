// ZipWriter: a forward-only zip container, written in one pass without seeking.
//
// Streamed entries take their data in pieces; their CRC and sizes are only
// known when the entry ends and go into a data descriptor after the data (the
// local header carries a ZIP64 extra with zero sizes, so any entry may grow
// past 4 GiB). Whole-buffer entries are for small parts known in full. The
// central directory switches to ZIP64 records wherever a size, an offset or the
// entry count needs them. One deflate level applies to every entry; level 0
// stores. Memory stays bounded whatever the size of a streamed entry.
//
// Streamed data is deflated in 1 MiB blocks on a few threads, so that
// compression, the dominant cost of a workbook, runs beside the caller that
// produces the data and on several cores; each block is primed with the
// 32 KiB before it, and the bytes written never depend on thread timing. A
// few blocks are in flight at most.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

namespace mml {

struct ZipEntry {
  std::string name;  // bytes as given; no flag marks them as UTF-8
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  bool has_descriptor = false;  // streamed entries
};

class ZipWriter {
 public:
  // Creates or truncates the file; throws std::runtime_error "cannot create zip output".
  ZipWriter(const std::filesystem::path& file, int level);
  // Closes the file; without finish() the zip has no central directory.
  ~ZipWriter();

  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Opens a streamed entry; "nested zip entry" when one is already open.
  void begin_entry(const std::string& name);
  // Appends to the open streamed entry; "no open zip entry" without one.
  void write(std::string_view data);
  // Closes the open streamed entry; "no open zip entry" without one.
  void end_entry();
  // Writes a complete entry. Refused while a streamed entry is open, since its
  // bytes would land inside the open entry's data.
  void add_entry(const std::string& name, const std::string& data);
  // Ends an open entry, writes the central directory and end records, closes.
  void finish();

 private:
  class BlockCompressor;

  void write_local_header(const ZipEntry& entry, bool streamed);
  void write_central_header(const ZipEntry& entry);
  void write_bytes(const void* data, std::size_t size);

  platform::FileHandle file_;
  int level_;
  std::uint64_t bytes_written_ = 0;
  std::vector<ZipEntry> entries_;
  bool entry_open_ = false;
  ZipEntry current_;
  std::unique_ptr<BlockCompressor> compressor_;
  bool finished_ = false;
};

// Little-endian field writers for the zip records.
void put_le16(std::string& out, std::uint16_t value);
void put_le32(std::string& out, std::uint32_t value);
void put_le64(std::string& out, std::uint64_t value);

}  // namespace mml
