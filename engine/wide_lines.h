// Lines of megabytes: a capture of a table thousands of columns wide, each
// row one line. Such a line is held several times by the walk that reads it
// (the reader's text, the line handed out, a section's copy, the cells of the
// row staged from it), far past what the reads of other files hold, so a
// walk of a file with one takes the section work budget whole and such files
// are read one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "engine/stop_check.h"

namespace mml {

// Past a quarter million characters (1 MiB as UTF-32) a line is taken as one
// of megabytes: its copies soon pass the section work budget.
inline constexpr std::size_t kWideLineChars = std::size_t{1} << 18;

// Whether the file holds a line of kWideLineChars bytes or more (so every
// line of that many characters), read as bytes up to the first such line in
// small blocks. An unreadable file holds none: its walk says why it cannot
// be read. `stop` is asked per block.
bool holds_wide_line(const std::filesystem::path& file, const StopCheck& stop = StopCheck());

// What a walk holds of the section work budget for its wide lines: taken
// once, before the file is opened (or when its first wide line is met), and
// given back when the walk ends. While it waits the walk holds nothing of
// the budget, and so should hold nothing else: a file that waits behind the
// one being read costs only its thread.
class WideLineCharge {
 public:
  WideLineCharge() = default;
  ~WideLineCharge();
  WideLineCharge(const WideLineCharge&) = delete;
  WideLineCharge& operator=(const WideLineCharge&) = delete;

  // Waits until the budget is free, then takes it whole; a stop thrown while
  // it waits leaves nothing taken.
  void take(const StopCheck& stop);
  bool held() const { return held_ > 0; }

 private:
  std::int64_t held_ = 0;
};

}  // namespace mml
