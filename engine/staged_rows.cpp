// Staged rows as bytes (see staged_rows.h).
#include "engine/staged_rows.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/file_errors.h"

namespace mml {

namespace {
// Reads start at kFirstBlock and double up to kBlockSize: most staged tables
// of a run of many small captures hold a few hundred bytes, and a first
// read of a whole MiB cleared a MiB of buffer for each of them, most of the
// merge's time.
constexpr std::size_t kFirstBlock = 1 << 16;
constexpr std::size_t kBlockSize = 1 << 20;
}

StagedRowBytesReader::StagedRowBytesReader(const std::filesystem::path& path)
    : file_(platform::FileHandle::open_for_reading(path)) {
  if (!file_.valid()) throw std::runtime_error(file_error_text("cannot open file for reading", path, file_.error()));
}

bool StagedRowBytesReader::fill() {
  if (at_end_) return false;
  // Drop the rows already handed out, keep the one being read.
  buffer_.erase(0, start_);
  scanned_ -= start_;
  start_ = 0;
  const std::size_t kept = buffer_.size();
  block_ = block_ == 0 ? kFirstBlock : std::min(2 * block_, kBlockSize);
  buffer_.resize(kept + block_);
  const std::int64_t got = file_.read(buffer_.data() + kept, block_);
  // A read error must not pass for the end of a table: rows would go missing.
  if (got < 0) throw std::runtime_error("cannot read file");
  buffer_.resize(kept + static_cast<std::size_t>(got));
  if (got == 0) at_end_ = true;
  return got > 0;
}

bool StagedRowBytesReader::next_row(std::string_view& row) {
  while (true) {
    for (; scanned_ < buffer_.size(); ++scanned_) {
      const char c = buffer_[scanned_];
      // A doubled quote inside a run toggles twice and so stays inside it.
      if (c == '"') {
        quoted_ = !quoted_;
      } else if (c == '\n' && !quoted_) {
        row = std::string_view(buffer_).substr(start_, scanned_ + 1 - start_);
        start_ = ++scanned_;
        return true;
      }
    }
    if (!fill()) break;
  }
  if (start_ >= buffer_.size()) return false;
  row = std::string_view(buffer_).substr(start_);
  start_ = scanned_ = buffer_.size();
  quoted_ = false;
  return true;
}

}  // namespace mml
