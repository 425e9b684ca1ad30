// Column limits and the parse's width guard (see column_limit.h).
#include "engine/column_limit.h"

#include <utility>

#include "engine/report_accumulator.h"
#include "foundation/encoding.h"
#include "foundation/text_helpers.h"

namespace mml {

// Picks the narrowest of several column limits and refuses tables beyond it, first during the
// parse and again on finished chunks. A section cap calls back into check_section, which stores
// one refusal text and then raises a flag. The guard's check looks at that flag first, so other
// workers throw the same text.
std::optional<ColumnLimit> tightest_column_limit(const std::vector<std::optional<ColumnLimit>>& limits) {
  std::optional<ColumnLimit> tightest;
  for (const std::optional<ColumnLimit>& limit : limits) {
    // The strict comparison keeps the earlier of two equal limits, and with it that one's
    // table_noun.
    if (limit && (!tightest || limit->columns < tightest->columns)) tightest = limit;
  }
  return tightest;
}

std::string too_many_columns_text(const ColumnLimit& limit, const std::u32string& report, std::size_t width,
                                  WidthKnown known) {
  return "too many columns for " + limit.table_noun + ": " + utf32_to_utf8(report) + ": " +
         (known == WidthKnown::at_least ? "at least " : "") + decimal_text(static_cast<std::int64_t>(width)) +
         " columns, at most " +
         decimal_text(static_cast<std::int64_t>(limit.columns));
}

void refuse_chunks_wider_than(const ColumnLimit& limit, const std::vector<ReportChunk>& chunks) {
  for (const ReportChunk& chunk : chunks) {
    if (chunk.columns.size() > limit.columns) {
      throw TooManyColumns(too_many_columns_text(limit, chunk.report_name, chunk.columns.size()));
    }
  }
}

WidthGuard::WidthGuard(std::optional<ColumnLimit> limit, StopCheck stop)
    : limit_(std::move(limit)), stop_(std::move(stop)) {
  if (!limit_) {
    check_ = stop_;
    return;
  }
  check_ = [this] {
    // This acquire load pairs with the release store in check_section, so refusal_ can be read
    // without the mutex.
    if (refused_.load(std::memory_order_acquire)) throw_refusal();
    ask_stop(stop_);
  };
}

void WidthGuard::check_section(const std::u32string& report, std::size_t structure_columns) const {
  if (!limit_) return;
  const std::size_t width = fixed_leading_columns().size() + structure_columns;
  if (width <= limit_->columns) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the lock so that a second worker leaves the text alone, which others may
    // already be reading unlocked.
    if (!refused_.load(std::memory_order_relaxed)) {
      refusal_ = too_many_columns_text(*limit_, report, width, WidthKnown::at_least);
      refused_.store(true, std::memory_order_release);
    }
  }
  throw_refusal();
}

SectionWidthCap WidthGuard::section_cap(const std::u32string& report) const {
  SectionWidthCap cap;
  if (!limit_) return cap;
  const std::size_t leading = fixed_leading_columns().size();
  // With three leading columns a limit of 10 leaves 7, while a limit of 2 gives 0 instead of
  // wrapping the unsigned subtraction.
  cap.columns = limit_->columns > leading ? limit_->columns - leading : 0;
  cap.refuse = [this, report](std::size_t structure_columns) { check_section(report, structure_columns); };
  return cap;
}

void WidthGuard::throw_refusal() const { throw TooManyColumns(refusal_); }

}  // namespace mml
