// StopCheck: how a long loop over staged rows lets its caller end it early.
//
// A conversion that may be stopped hands its post-processing and writers a
// check that throws (the caller's own exception) once a stop was asked. The
// loops call it every so often, between rows or blocks, never inside a row,
// so the exception leaves through destructors that close every file; what a
// stopped loop had written is the caller's to remove. An empty check never
// stops anything, and asking it changes no byte and no progress report.
#pragma once

#include <cstdint>
#include <functional>

namespace mml {

using StopCheck = std::function<void()>;

// Asks the check once every kRowsPerCheck rows: a stop then waits for a few
// milliseconds of work at most, and the rows in between pay one increment.
class RowStopCheck {
 public:
  static constexpr std::uint32_t kRowsPerCheck = 1024;

  explicit RowStopCheck(const StopCheck& check) : check_(check) {}

  void row() {
    if (++rows_ == kRowsPerCheck) {
      rows_ = 0;
      if (check_) check_();
    }
  }

 private:
  const StopCheck& check_;
  std::uint32_t rows_ = 0;
};

}  // namespace mml
