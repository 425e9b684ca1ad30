// RowProgress: a writer's progress over the rows it writes, for a table far
// larger than the rest moves the bar too. Each row costs one increment; the
// clock is read every few thousand rows, and the callback is called at most
// every quarter second, so a writer's hot loop pays nothing measurable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace mml {

class RowProgress {
 public:
  using Report = std::function<void(double, const std::u32string&)>;

  // units: what the writer's whole work counts (its rows, and whatever else
  // it counts as done); the percentages run from `from` to 100 over them.
  RowProgress(const Report& report, std::int64_t units, double from = 0.0);

  // One unit done; reports when the interval has passed since the last report.
  void row() {
    if (++pending_ == kRowsPerClock) take_pending();
  }
  // `count` units done and a report now, with `text` kept for the reports after it.
  void advance_and_report(std::int64_t count, std::u32string text);
  // The text of the reports that follow.
  void set_text(std::u32string text) { text_ = std::move(text); }

 private:
  static constexpr std::uint32_t kRowsPerClock = 4096;
  static constexpr double kInterval = 0.25;

  void take_pending();
  void report_now();

  const Report& report_;
  std::int64_t units_;
  double from_;
  std::int64_t done_ = 0;
  std::uint32_t pending_ = 0;
  double last_report_;
  std::u32string text_;
};

}  // namespace mml
