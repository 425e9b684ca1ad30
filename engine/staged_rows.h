// Staged rows as bytes: a staged TSV file read row by row in the form the
// delimited writer made it, without decoding its fields.
//
// Post-processing and the sheet row limit often pass rows on unchanged (all
// chunks of a report share its header; a table is only cut into parts). They
// copy these bytes instead of decoding every field to UTF-32 and encoding it
// again. A row ends at a line feed outside a quoted run, exactly where the
// delimited reader ends it, so quoted fields holding line ends stay whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/file_io.h"

namespace mml {

class StagedRowBytesReader {
 public:
  // Throws std::runtime_error "cannot open file for reading".
  explicit StagedRowBytesReader(const std::filesystem::path& path);

  StagedRowBytesReader(const StagedRowBytesReader&) = delete;
  StagedRowBytesReader& operator=(const StagedRowBytesReader&) = delete;

  // The next row's bytes with its line end (the last row may lack one); valid
  // until the next call. False when the file holds nothing more.
  bool next_row(std::string_view& row);

 private:
  bool fill();

  std::string_view held() const { return {data_.get(), size_}; }

  platform::FileHandle file_;
  // The bytes read and not yet handed out whole; left uncleared, since a
  // merge opens one reader per staged table and most hold a few hundred
  // bytes.
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t start_ = 0;    // first byte of the row being read
  std::size_t scanned_ = 0;  // bytes of it already looked at
  bool quoted_ = false;      // inside a quoted run at scanned_
  bool at_end_ = false;
  std::size_t block_ = 0;  // the size of the last read
  bool last_read_full_ = false;
};

}  // namespace mml
