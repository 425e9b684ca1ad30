// StopCheck: how a caller ends the engine's long loops early.
//
// A run that may be stopped hands every long loop one check that throws
// Stopped, with the caller's own text, once a stop was asked: the line
// reader asks it as it hands out lines, so a scan or a parse ends inside a
// capture of any size;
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
#include <stdexcept>
#include <string>

namespace mml {

// What ends a whole run rather than the part of it one input makes: a stop
// (Stopped) or a refusal of the run's outputs (TooManyColumns,
// engine/column_limit.h). A loop that files one input's failure and goes on
// with the next lets it pass by this type.
class RunEnded : public std::runtime_error {
 protected:
  explicit RunEnded(const std::string& text) : std::runtime_error(text) {}
};

// The one exception of a stop, whichever caller asked it; its text is the
// caller's ("conversion stopped", the name of the signal that arrived, ...).
// Whoever must tell a stopped run from a failed one catches this type.
class Stopped final : public RunEnded {
 public:
  explicit Stopped(const std::string& text) : RunEnded(text) {}
};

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

// Tells a loop's rows in batches rather than on every row, and what is left
// of a batch when told to (at a table's end) or when it goes.
class RowTally {
 public:
  explicit RowTally(const std::function<void(std::int64_t rows)>& told) : told_(told) {}
  RowTally(const RowTally&) = delete;
  RowTally& operator=(const RowTally&) = delete;
  ~RowTally() { flush(); }

  void row() {
    if (++rows_ == kRowsPerTell) flush();
  }
  void flush() {
    if (told_ && rows_ > 0) told_(rows_);
    rows_ = 0;
  }

 private:
  static constexpr std::int64_t kRowsPerTell = 4096;
  const std::function<void(std::int64_t rows)>& told_;
  std::int64_t rows_ = 0;
};

}  // namespace mml
