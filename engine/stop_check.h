// StopCheck: how a caller ends the engine's long loops early.
//
// A run that may be stopped hands every long loop one check that throws (the
// caller's own exception) once a stop was asked: the line reader asks it as
// it hands out lines, so a scan or a parse ends inside a capture of any size;
// post-processing and the writers ask it between rows or blocks; the loops
// over a request's inputs (listing, dedupe, scanning, staging) ask it per
// input. A loop asks it only where it holds no half-made line, row or
// record, so the exception leaves through destructors that close every file;
// what a stopped loop had written is the caller's to remove. An empty check
// never stops anything, and asking it changes no byte and no progress
// report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace mml {

using StopCheck = std::function<void()>;

// Asks a check that may be empty: what a loop over inputs does per input.
inline void ask_stop(const StopCheck& stop) {
  if (stop) stop();
}

// Asks the check once every kRowsPerCheck rows, or sooner once the rows
// since the last ask held kUnitsPerCheck characters (a row's size, when the
// loop gives it): a stop then waits for a few milliseconds of work at most,
// however long the rows, and the rows in between pay one increment.
class RowStopCheck {
 public:
  static constexpr std::uint32_t kRowsPerCheck = 1024;
  static constexpr std::size_t kUnitsPerCheck = std::size_t{1} << 20;

  explicit RowStopCheck(const StopCheck& check) : check_(check) {}

  void row(std::size_t size = 0) {
    units_ += size;
    if (++rows_ == kRowsPerCheck || units_ >= kUnitsPerCheck) {
      rows_ = 0;
      units_ = 0;
      ask_stop(check_);
    }
  }

 private:
  const StopCheck& check_;
  std::uint32_t rows_ = 0;
  std::size_t units_ = 0;
};

}  // namespace mml
