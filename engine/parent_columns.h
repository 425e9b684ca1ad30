// Parent columns: cells that pack several settings as name:value pairs joined
// by "&", and the rewriting of a report's tables with one child column per
// setting name.
//
// A column is a parent column when its name holds "开关" and one of its
// examined cells is a pair list. Expansion appends "<parent>&<name>" child
// columns; the parent column itself goes away only when every non-empty cell
// it holds is a pair list, since otherwise its plain values ("on", "N/A")
// would have nowhere to go.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/records.h"
#include "engine/stop_check.h"
#include "engine/u32_hash.h"

namespace mml {

using PairList = std::vector<std::pair<std::u32string, std::u32string>>;
using ColumnSet = std::unordered_set<std::u32string, U32TextHash>;

// The (name, value) pairs of a cell in order, or an empty list when the cell
// is not a pair list (one malformed segment spoils the whole cell).
PairList parse_pair_list(std::u32string_view cell);

// parse_pair_list through a process-wide cache; safe from any thread.
PairList parse_pair_list_cached(const std::u32string& cell);

// Whether this cell makes the column a parent column; cached process-wide for
// names that hold "开关"; safe from any thread.
bool is_parent_column(const std::u32string& column, const std::u32string& cell);

// The cell's half of that test: whether it is a pair list, cached
// process-wide; safe from any thread. For a column already known to be a
// candidate it is the whole test, asked without the column's name, which
// would otherwise be read again on every row.
bool is_pair_list_cell(const std::u32string& cell);

// The fixed leading columns every staged table starts with; never parents.
bool is_leading_column(const std::u32string& column);

// Whether the column may be a parent column, whatever its cells: not a
// leading column, and its trimmed name holds "开关".
bool is_parent_candidate(const std::u32string& column);

// One report's tables rewritten with child columns.
struct ParentExpansion {
  std::vector<ReportChunk> chunks;  // one per input chunk, same order
  std::size_t child_count = 0;      // 0: nothing was written, chunks unchanged
};

// Rewrites the chunks of one report (all with the same report name) into
// "expanded_%04d.tsv" files in post_dir, numbered from 1 in chunk order. Every
// row of every chunk is read to find the child names, so chunks that were not
// examined for parents (key-value lists beside tables) are expanded too.
// `stop` is asked every few thousand rows; what it throws propagates.
// `rows_read`, when set, is told of the rows read as it goes: each row twice,
// once to find the children and once to rewrite it.
ParentExpansion expand_report_parent_columns(const std::filesystem::path& post_dir,
                                             const std::vector<ReportChunk>& chunks, const ColumnSet& parents,
                                             const StopCheck& stop = StopCheck(),
                                             const std::function<void(std::int64_t rows)>& rows_read = {});

// Each report's chunks: reports in order of first appearance, chunks in
// their own order.
using ReportGroups = std::vector<std::pair<std::u32string, std::vector<ReportChunk>>>;

// The chunks grouped by report; chunks passed as a temporary are moved, not
// copied.
ReportGroups group_chunks_by_report(std::vector<ReportChunk> chunks);

// Chunks grouped by report as they come, a capture's at a time: grouped
// only once every capture was parsed, the chunks of a run of many small
// captures were held twice.
class ReportGrouping {
 public:
  void add(std::vector<ReportChunk> chunks);
  // The groups so far; the grouping is left empty.
  ReportGroups take();

 private:
  ReportGroups groups_;
  std::unordered_map<std::u32string, std::size_t, U32TextHash> index_;
};

// expand_report_parent_columns for every report of the chunks that has parent
// columns; the others pass unchanged. log receives one line per report that
// gained child columns; rows_read is told of the rows read as
// expand_report_parent_columns tells it.
std::vector<ReportChunk> expand_parent_columns(
    const std::filesystem::path& post_dir, const std::vector<ReportChunk>& chunks,
    const std::unordered_map<std::u32string, ColumnSet, U32TextHash>& parent_columns,
    const std::function<void(const std::string&)>& log,
    const StopCheck& stop = StopCheck(), const std::function<void(std::int64_t rows)>& rows_read = {});

}  // namespace mml
