// Row-counted writer progress (see row_progress.h).
#include "writers/row_progress.h"

#include <algorithm>

#include "foundation/time_helpers.h"

namespace mml {

// At least one unit, so report_now never divides by zero; the callback is held by reference and
// must outlive this object.
RowProgress::RowProgress(const Report& report, std::int64_t units, double from)
    : report_(report), units_(std::max<std::int64_t>(units, 1)), from_(from), last_report_(steady_now_seconds()) {}

void RowProgress::take_pending() {
  done_ += pending_;
  pending_ = 0;
  const double now = steady_now_seconds();
  if (now - last_report_ < kInterval) return;
  last_report_ = now;
  report_now();
}

void RowProgress::advance_and_report(std::int64_t count, std::u32string text) {
  // Rows not yet taken count too: after 5000 rows, 4096 + 904 + 1 gives 5001.
  done_ += pending_ + count;
  pending_ = 0;
  text_ = std::move(text);
  last_report_ = steady_now_seconds();
  report_now();
}

void RowProgress::report_now() {
  if (!report_) return;
  // Capped, as more units may be done than announced; from 20, half done reports 60.
  const double share = std::min(static_cast<double>(done_) / static_cast<double>(units_), 1.0);
  report_(from_ + share * (100.0 - from_), text_);
}

}  // namespace mml
