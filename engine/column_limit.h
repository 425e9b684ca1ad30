// Column limits: the widest table an output format may hold, and the one
// refusal of a report wider than the limit a conversion chose.
//
// Merging a report's sections and expanding its parent columns only ever
// add columns, so a section with rows that is already wider than the limit
// makes its report too wide. The parse refuses such a section as soon as its
// columns are known (WidthGuard); the check of the final tables after
// post-processing stays, since a merged report may pass the limit when none
// of its sections does. Only that check knows a report's width: the parse's
// refusal knows one section of it, so it says the report has at least that
// many columns.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/section_structures.h"
#include "engine/stop_check.h"

namespace mml {

struct ColumnLimit {
  std::size_t columns = 0;  // the most columns one table may have, the leading ones included
  std::string table_noun;   // how the refusal names a table: "a sqlite table"
};

// The tightest of the limits given; nullopt when none is given.
std::optional<ColumnLimit> tightest_column_limit(const std::vector<std::optional<ColumnLimit>>& limits);

// The refusal of a report too wide for an output's format: an error of the
// whole run, never a stop, and no failure of the input it was found in.
class TooManyColumns final : public RunEnded {
 public:
  explicit TooManyColumns(const std::string& text) : RunEnded(text) {}
};

// Whether a refusal states a report's width or a floor of it.
enum class WidthKnown { exactly, at_least };

// "too many columns for <noun>: <report>: <width> columns, at most <limit>",
// with "at least <width> columns" for a floor.
std::string too_many_columns_text(const ColumnLimit& limit, const std::u32string& report, std::size_t width,
                                  WidthKnown known = WidthKnown::exactly);

// Throws TooManyColumns for the first chunk wider than the limit: chunks are
// final tables, so the refusal names the width.
void refuse_chunks_wider_than(const ColumnLimit& limit, const std::vector<ReportChunk>& chunks);

// The width rule of one conversion's parse, shared by all its workers. The
// first section found too wide is refused with the floor its own columns
// give its report; from then on every worker's check throws that same
// refusal, ahead of the caller's stop, so the rest of the input is not
// parsed and whichever worker's error the caller reads first, it reads the
// width error. The refusal stays its own type: a stop asked before it may
// still end a worker as stopped.
class WidthGuard {
 public:
  // `stop` is the caller's own stop check, asked by stop_check() as well.
  WidthGuard(std::optional<ColumnLimit> limit, StopCheck stop);
  WidthGuard(const WidthGuard&) = delete;
  WidthGuard& operator=(const WidthGuard&) = delete;

  // The check every loop of the parse asks: the refusal once one was made,
  // else the caller's stop check.
  const StopCheck& stop_check() const { return check_; }

  // Refuses (throws, and keeps the refusal for the other workers) a section
  // with rows and `structure_columns` columns of its own, to which every
  // table adds the leading ones. Safe from any thread.
  void check_section(const std::u32string& report, std::size_t structure_columns) const;

  // The cap that has a section of the report refused by check_section as
  // soon as its parse passes the limit; no cap without a limit. The guard
  // outlives the parse that uses it.
  SectionWidthCap section_cap(const std::u32string& report) const;

 private:
  void throw_refusal() const;

  std::optional<ColumnLimit> limit_;
  StopCheck stop_;
  StopCheck check_;
  mutable std::mutex mutex_;
  mutable std::string refusal_;  // set once, under mutex_, before refused_
  mutable std::atomic<bool> refused_{false};
};

}  // namespace mml
