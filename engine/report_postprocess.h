// Report post-processing: a conversion's staged chunks become its final
// result tables, report by report.
//
// All chunks of one report (from several files, or with different columns or
// structure kinds) are merged into one table over the union of their columns,
// and parent columns found in it are split into child columns. Reports run in
// parallel; the output keeps the order in which reports first appear.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/parent_columns.h"
#include "engine/records.h"
#include "engine/split_mode.h"

namespace mml {

// Told of merged work as it goes, from the merge tasks' threads at once: a
// number of rows merged (or read again to expand parent columns) and of
// chunks whose merge has ended, and the rows of work found on the way (an
// expansion's, once its merge finds parent columns).
using RowsMerged = std::function<void(std::int64_t rows, std::int64_t chunks, std::int64_t rows_to_come)>;

// One report merged: its tables, and the parent columns found in the cells
// the split mode examines.
struct MergedReport {
  std::vector<ReportChunk> chunks;
  ColumnSet parent_columns;
};

// Merges one report's chunks into "merged_%04d_%03d.tsv" parts in post_dir
// (one part without a row limit). split_mode
// chooses which chunks are examined for parent columns; log receives the
// report's merge and detection lines. `stop` is asked every few thousand
// rows; what it throws propagates. `merged`, when set, is told of the rows
// merged.
MergedReport merge_report_structures(int report_number, const std::filesystem::path& post_dir,
                                     const std::u32string& report_name, const std::vector<ReportChunk>& chunks,
                                     std::optional<std::int64_t> part_row_limit, SplitMode split_mode,
                                     const std::function<void(const std::string&)>& log,
                                     const StopCheck& stop = StopCheck(), const RowsMerged& merged = RowsMerged());

// Every report of a conversion's staged chunks post-processed in its own
// folder "post_%04d" of temp_dir (numbered by first appearance): merged, then
// parent columns expanded. Reports run on a pool; the result keeps report
// order. Files the result no longer needs are removed. log and `stop` must
// accept concurrent calls, and so must `merged`; what `stop` throws ends the
// call once every report's task has ended.
std::vector<ReportChunk> postprocess_reports(const std::filesystem::path& temp_dir,
                                             std::vector<ReportChunk> chunks,
                                             std::optional<std::int64_t> part_row_limit,
                                             SplitMode split_mode,
                                             const std::function<void(const std::string&)>& log,
                                             const StopCheck& stop = StopCheck(),
                                             const RowsMerged& merged = RowsMerged());

// The staged files of `before` that no chunk of `after` is read from, in
// before's order; the cost is linear in both lists.
std::vector<std::filesystem::path> replaced_files(const std::vector<ReportChunk>& before,
                                                  const std::vector<ReportChunk>& after);

// Removes the files replaced_files names; one that cannot go stays for the
// parse folder's removal.
void remove_replaced_files(const std::vector<ReportChunk>& before, const std::vector<ReportChunk>& after);

// The same for chunks already grouped by report (group_chunks_by_report).
std::vector<ReportChunk> postprocess_grouped_reports(const std::filesystem::path& temp_dir, ReportGroups groups,
                                                     std::optional<std::int64_t> part_row_limit, SplitMode split_mode,
                                                     const std::function<void(const std::string&)>& log,
                                                     const StopCheck& stop = StopCheck(),
                                                     const RowsMerged& merged = RowsMerged());

// The distinct (command, report, columns) structures of the chunks, in order
// of first appearance.
std::vector<ReportSchema> collect_report_schemas(const std::vector<ReportChunk>& chunks);

}  // namespace mml
