// Staged rows as bytes (see staged_rows.h).
#include "engine/staged_rows.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "foundation/file_errors.h"

namespace mml {

namespace {
// Reads start at kFirstBlock and double up to kBlockSize while they come
// back full: most staged tables of a run of many small captures (or of a
// capture of thousands of report types) hold a few hundred bytes, and the
// merge opens one reader for each. A read that came back short was the
// end of the file (on a local disk; a network share may return less, and
// the reads then go on at that size), so the one after it, which finds the
// end, needs no larger buffer: growing it there cleared and mapped fresh
// memory for every table, nearly half the merge's time.
constexpr std::size_t kFirstBlock = 1 << 16;
constexpr std::size_t kBlockSize = 1 << 20;
}  // namespace

StagedRowBytesReader::StagedRowBytesReader(const std::filesystem::path& path)
    : file_(platform::FileHandle::open_for_reading(path)) {
  if (!file_.valid()) throw std::runtime_error(file_error_text("cannot open file for reading", path, file_.error()));
}

bool StagedRowBytesReader::fill() {
  if (at_end_) return false;
  // Drop the rows already handed out, keep the one being read.
  if (start_ > 0) {
    std::memmove(data_.get(), data_.get() + start_, size_ - start_);
    size_ -= start_;
    scanned_ -= start_;
    start_ = 0;
  }
  if (block_ == 0) {
    block_ = kFirstBlock;
  } else if (last_read_full_) {
    block_ = std::min(2 * block_, kBlockSize);
  }
  if (capacity_ < size_ + block_) {
    // A row longer than the buffer keeps it growing by doubling.
    const std::size_t capacity = std::max(size_ + block_, 2 * capacity_);
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  const std::size_t room = capacity_ - size_;
  const std::int64_t got = file_.read(data_.get() + size_, room);
  // A read error must not pass for the end of a table: rows would go missing.
  if (got < 0) throw std::runtime_error("cannot read file");
  size_ += static_cast<std::size_t>(got);
  last_read_full_ = static_cast<std::size_t>(got) == room;
  if (got == 0) at_end_ = true;
  return got > 0;
}

bool StagedRowBytesReader::next_row(std::string_view& row) {
  while (true) {
    for (; scanned_ < size_; ++scanned_) {
      const char c = data_[scanned_];
      // A doubled quote inside a run toggles twice and so stays inside it.
      if (c == '"') {
        quoted_ = !quoted_;
      } else if (c == '\n' && !quoted_) {
        row = held().substr(start_, scanned_ + 1 - start_);
        start_ = ++scanned_;
        return true;
      }
    }
    if (!fill()) break;
  }
  if (start_ >= size_) return false;
  row = held().substr(start_);
  start_ = scanned_ = size_;
  quoted_ = false;
  return true;
}

}  // namespace mml
