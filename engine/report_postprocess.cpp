// Report post-processing: grouping by report, merging same-name structures,
// parent-column detection and the per-report pool.
#include "engine/report_postprocess.h"

#include "engine/report_accumulator.h"
#include "engine/staged_rows.h"
#include "engine/delimited_file.h"
#include "engine/parse_temp_folder.h"
#include "engine/price_list.h"
#include "engine/thread_pool.h"
#include "foundation/encoding.h"
#include "foundation/text_helpers.h"

#include <cstdio>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace mml {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kUnmapped = static_cast<std::size_t>(-1);

std::string numbered(const char* pattern, int a, int b = 0) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, a, b);
  return buffer;
}

bool is_empty_header(const std::vector<std::u32string>& header) {
  return header.empty() || (header.size() == 1 && header[0].empty());
}

// Which structures the parent columns were looked for in, as the detection
// log line names them: none of its own for the table structures alone.
enum class DetectionScope { unnamed, key_value_structures, all_structures };

// Which chunks' cells are examined for parent columns, and the scope the
// detection log line names.
std::vector<bool> detection_set(const std::vector<ReportChunk>& chunks, SplitMode split_mode,
                                 DetectionScope& scope) {
  std::vector<bool> examined(chunks.size(), false);
  scope = DetectionScope::unnamed;
  switch (split_mode) {
    case SplitMode::all:
      examined.assign(chunks.size(), true);
      scope = DetectionScope::all_structures;
      break;
    case SplitMode::partial: {
      bool any_table = false;
      bool all_kv = true;
      for (const ReportChunk& chunk : chunks) {
        any_table = any_table || chunk.kind == kKindTable;
        all_kv = all_kv && chunk.kind == kKindKv;
      }
      if (any_table) {
        for (std::size_t i = 0; i < chunks.size(); ++i) examined[i] = chunks[i].kind == kKindTable;
      } else if (all_kv) {
        examined.assign(chunks.size(), true);
        scope = DetectionScope::key_value_structures;
      }
      break;
    }
    case SplitMode::none:
      break;
  }
  return examined;
}

// Staged files that no later step reads are removed as soon as they are
// replaced, so the temporary folder holds at most two copies of a report.

// Whether any cell of this chunk has to be examined for parent columns.
bool has_parent_candidates(const ReportChunk& chunk, bool examined) {
  if (!examined) return false;
  for (const std::u32string& column : chunk.columns) {
    if (is_parent_candidate(column)) return true;
  }
  return false;
}

// Tells `merged` of the rows merged, a batch at a time, and of each chunk as
// its merge ends.
class MergeTally {
 public:
  explicit MergeTally(const RowsMerged& merged) : merged_(merged) {}
  // weight: what the row or chunk costs beside one copied as it is.
  void row(std::int64_t weight = 1) {
    rows_ += weight;
    if (rows_ >= kRowsPerTally) tell(0);
  }
  void chunk_done(std::int64_t weight = 1) { tell(weight); }
  // The chunks' rows will be decoded: their merge costs kMergeDecodeWeight
  // times what was counted for it.
  void decoding(const std::vector<ReportChunk>& chunks) {
    std::int64_t units = 0;
    for (const ReportChunk& chunk : chunks) units += chunk.row_count + kRowsPerChunk;
    if (merged_) merged_(0, 0, (kMergeDecodeWeight - 1) * units);
  }

 private:
  static constexpr std::int64_t kRowsPerTally = 1024;
  void tell(std::int64_t chunks) {
    if (merged_) merged_(rows_, chunks, 0);
    rows_ = 0;
  }
  const RowsMerged& merged_;
  std::int64_t rows_ = 0;
};

// The merged table of chunks that all carry the merged header already: their
// staged rows are the merged rows, byte for byte, so they are copied rather
// than decoded and written again. Returns the rows copied (0: no file made).
std::int64_t copy_staged_rows(const std::vector<ReportChunk>& chunks, const std::vector<std::u32string>& header,
                              const fs::path& part_path, const StopCheck& stop, MergeTally& tally) {
  std::unique_ptr<DelimitedFileWriter> writer;
  std::int64_t rows = 0;
  std::string_view row;
  RowStopCheck stop_check(stop);
  for (const ReportChunk& chunk : chunks) {
    StagedRowBytesReader reader(chunk.tsv_path);
    const bool has_header = reader.next_row(row);
    while (has_header && reader.next_row(row)) {
      stop_check.row();
      tally.row();
      if (!writer) {
        writer = std::make_unique<DelimitedFileWriter>(part_path, '\t', "\n", false, false);
        writer->write_row(header);
      }
      writer->write_encoded(row);
      if (row.back() != '\n') writer->write_encoded("\n");  // a last row without its line end
      ++rows;
    }
    tally.chunk_done();
  }
  if (writer) writer->close();
  return rows;
}

// The merged header (the leading columns, then every chunk's columns in order
// of first appearance), each name's place in it, and the chunks' distinct
// commands.
struct MergedColumns {
  std::vector<std::u32string> header;
  std::unordered_map<std::u32string, std::size_t, U32TextHash> index;
  std::vector<std::u32string> commands;
};

MergedColumns merged_columns(const std::vector<ReportChunk>& chunks) {
  MergedColumns merged;
  merged.header = fixed_leading_columns();
  for (std::size_t i = 0; i < merged.header.size(); ++i) merged.index.emplace(merged.header[i], i);
  ColumnSet seen_commands;
  for (const ReportChunk& chunk : chunks) {
    for (const std::u32string& column : chunk.columns) {
      if (merged.index.emplace(column, merged.header.size()).second) merged.header.push_back(column);
    }
    for (const std::u32string& command : chunk.mml_commands) {
      if (seen_commands.insert(command).second) merged.commands.push_back(command);
    }
  }
  return merged;
}

// Part `index` (0-based) of `count` merged parts; parts after a split carry
// "(n)" in their sheet name.
ReportChunk merged_part_chunk(const std::u32string& report_name, const MergedColumns& columns,
                              const fs::path& path, std::int64_t rows, std::size_t index, std::size_t count) {
  ReportChunk chunk;
  chunk.report_name = report_name;
  chunk.sheet_name = report_name;
  if (count > 1) chunk.sheet_name += U"(" + utf8_to_utf32(std::to_string(index + 1)) + U")";
  chunk.columns = columns.header;
  chunk.mml_commands = columns.commands;
  chunk.tsv_path = path;
  chunk.row_count = rows;
  chunk.kind = kKindMerged;
  return chunk;
}

// The report's merge and parent-detection log lines.
void log_merge(const std::function<void(const std::string&)>& log, const std::u32string& report_name,
               std::size_t chunk_count, std::size_t part_count, std::size_t parent_count, DetectionScope scope) {
  const std::string name = utf32_to_utf8(report_name);
  if (chunk_count >= 2) {
    log("报表“" + name + "”已整合同名结构 " + std::to_string(chunk_count) + " 份，统一输出为 " +
        std::to_string(part_count) + " 个结果表。");
  }
  if (parent_count == 0) return;
  switch (scope) {
    case DetectionScope::key_value_structures:
      log("报表“" + name + "”无表结构，已按键值结构识别父列 " + std::to_string(parent_count) + " 个。");
      break;
    case DetectionScope::all_structures:
      log("报表“" + name + "”已按全部结构识别父列 " + std::to_string(parent_count) + " 个。");
      break;
    case DetectionScope::unnamed:
      break;
  }
}

// Calls `replaced` with each staged file of `before` that no chunk of `after`
// is read from, in before's order. Found through a set of the paths still
// used: a report of one chunk per capture was compared chunk by chunk, its
// captures squared.
template <class Replaced>
void for_each_replaced_file(const std::vector<ReportChunk>& before, const std::vector<ReportChunk>& after,
                            Replaced replaced) {
  std::unordered_set<fs::path::string_type> still_used;
  still_used.reserve(after.size());
  for (const ReportChunk& chunk : after) still_used.insert(chunk.tsv_path.path().lexically_normal().native());
  for (const ReportChunk& chunk : before) {
    if (still_used.count(chunk.tsv_path.path().lexically_normal().native()) == 0) replaced(chunk.tsv_path);
  }
}

}  // namespace

std::vector<fs::path> replaced_files(const std::vector<ReportChunk>& before, const std::vector<ReportChunk>& after) {
  std::vector<fs::path> replaced;
  for_each_replaced_file(before, after, [&replaced](const StagedPath& path) { replaced.push_back(path); });
  return replaced;
}

// Each file goes as it is found: a list of them first was a path object
// (the path and each of its components apart) per capture and report, held
// by every report's merge at once.
void remove_replaced_files(const std::vector<ReportChunk>& before, const std::vector<ReportChunk>& after) {
  for_each_replaced_file(before, after, [](const StagedPath& path) {
    std::error_code ec;
    fs::remove(path.path(), ec);
  });
}

MergedReport merge_report_structures(int report_number, const fs::path& post_dir, const std::u32string& report_name,
                                     const std::vector<ReportChunk>& chunks,
                                     std::optional<std::int64_t> part_row_limit, SplitMode split_mode,
                                     const std::function<void(const std::string&)>& log, const StopCheck& stop,
                                     const RowsMerged& rows_merged) {
  const MergedColumns columns = merged_columns(chunks);
  const std::vector<std::u32string>& header = columns.header;
  const auto& header_index = columns.index;

  DetectionScope scope = DetectionScope::unnamed;
  const std::vector<bool> examined = detection_set(chunks, split_mode, scope);
  const std::int64_t limit = part_row_limit ? std::max<std::int64_t>(*part_row_limit, 1) : 0;

  MergedReport merged;
  struct Part {
    fs::path path;
    std::int64_t rows = 0;
  };
  std::vector<Part> parts;
  std::unique_ptr<DelimitedFileWriter> writer;
  std::vector<std::u32string> source_header;
  std::vector<std::u32string> row;
  std::vector<std::u32string> out(header.size());
  RowStopCheck stop_check(stop);
  MergeTally tally(rows_merged);

  bool verbatim = !part_row_limit;
  for (std::size_t c = 0; c < chunks.size() && verbatim; ++c) {
    verbatim = chunks[c].columns == header && !has_parent_candidates(chunks[c], examined[c]);
  }
  if (verbatim) {
    const fs::path path = post_dir / numbered("merged_%04d_%03d.tsv", report_number, 1);
    const std::int64_t rows = copy_staged_rows(chunks, header, path, stop, tally);
    if (rows > 0) parts.push_back({path, rows});
  }

  if (!verbatim) tally.decoding(chunks);
  for (std::size_t c = 0; c < chunks.size() && !verbatim; ++c) {
    DelimitedFileReader reader(chunks[c].tsv_path, U'\t');
    if (!reader.read_row(source_header) || is_empty_header(source_header)) {
      tally.chunk_done(kMergeDecodeWeight);
      continue;
    }
    std::vector<std::size_t> target(source_header.size(), kUnmapped);
    for (std::size_t q = 0; q < source_header.size(); ++q) {
      const auto it = header_index.find(source_header[q]);
      if (it != header_index.end()) target[q] = it->second;
    }
    // Only names holding "开关" can be parents; the others are never tested.
    // A column found to be a parent is not tested again; the names are
    // looked at here once, not on every row.
    std::vector<std::size_t> candidates;
    if (examined[c]) {
      for (std::size_t q = 0; q < source_header.size(); ++q) {
        if (is_parent_candidate(source_header[q]) && merged.parent_columns.count(source_header[q]) == 0) {
          candidates.push_back(q);
        }
      }
    }

    while (reader.read_row(row)) {
      stop_check.row();
      for (std::size_t i = 0; i < candidates.size();) {
        const std::size_t q = candidates[i];
        if (q < row.size() && is_pair_list_cell(row[q])) {
          merged.parent_columns.insert(source_header[q]);
          candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
      if (!writer || (limit > 0 && parts.back().rows >= limit)) {
        if (writer) writer->close();
        writer.reset();
        const fs::path path =
            post_dir / numbered("merged_%04d_%03d.tsv", report_number, static_cast<int>(parts.size()) + 1);
        writer = std::make_unique<DelimitedFileWriter>(path, '\t', "\n", false, false);
        writer->write_row(header);
        parts.push_back({path, 0});
      }
      for (std::u32string& cell : out) cell.clear();
      for (std::size_t q = 0; q < target.size() && q < row.size(); ++q) {
        if (target[q] != kUnmapped) out[target[q]] = row[q];
      }
      writer->write_row(out);
      ++parts.back().rows;
      tally.row(kMergeDecodeWeight);
    }
    tally.chunk_done(kMergeDecodeWeight);
  }
  if (writer) writer->close();

  for (std::size_t p = 0; p < parts.size(); ++p) {
    merged.chunks.push_back(merged_part_chunk(report_name, columns, parts[p].path, parts[p].rows, p, parts.size()));
  }
  if (log) log_merge(log, report_name, chunks.size(), parts.size(), merged.parent_columns.size(), scope);
  return merged;
}

namespace {

ReportPostProcessResult postprocess_one_report(int report_number, const fs::path& temp_dir,
                                               const std::u32string& report_name,
                                               std::vector<ReportChunk> chunks,
                                               std::optional<std::int64_t> part_row_limit,
                                               SplitMode split_mode,
                                               const std::function<void(const std::string&)>& log,
                                               const StopCheck& stop, const RowsMerged& rows_merged) {
  // A stop leaves the reports not yet begun unread.
  if (stop) stop();
  const fs::path post_dir = temp_dir / numbered("post_%04d", report_number);
  create_parse_folders(post_dir);
  MergedReport merged =
      merge_report_structures(report_number, post_dir, report_name, chunks, part_row_limit, split_mode, log, stop,
                              rows_merged);
  remove_replaced_files(chunks, merged.chunks);
  // The files' chunks go before the expansion reads the report again.
  std::vector<ReportChunk>().swap(chunks);
  ReportPostProcessResult result{report_name, std::move(merged.chunks)};
  if (!merged.parent_columns.empty()) {
    std::unordered_map<std::u32string, ColumnSet, U32TextHash> parents;
    parents.emplace(report_name, std::move(merged.parent_columns));
    // Both passes of the expansion read every row of the merged report.
    std::int64_t rows = 0;
    for (const ReportChunk& chunk : result.chunks) rows += chunk.row_count;
    if (rows_merged) rows_merged(0, 0, 2 * rows);
    const auto rows_read = [&rows_merged](std::int64_t read) {
      if (rows_merged) rows_merged(read, 0, 0);
    };
    std::vector<ReportChunk> expanded = expand_parent_columns(post_dir, result.chunks, parents, log, stop, rows_read);
    remove_replaced_files(result.chunks, expanded);
    result.chunks = std::move(expanded);
  }
  return result;
}

}  // namespace

std::vector<ReportChunk> postprocess_reports(const fs::path& temp_dir, std::vector<ReportChunk> chunks,
                                             std::optional<std::int64_t> part_row_limit,
                                             SplitMode split_mode,
                                             const std::function<void(const std::string&)>& log,
                                             const StopCheck& stop, const RowsMerged& merged) {
  return postprocess_grouped_reports(temp_dir, group_chunks_by_report(std::move(chunks)), part_row_limit, split_mode,
                                     log, stop, merged);
}

std::vector<ReportChunk> postprocess_grouped_reports(const fs::path& temp_dir, ReportGroups groups,
                                                     std::optional<std::int64_t> part_row_limit, SplitMode split_mode,
                                                     const std::function<void(const std::string&)>& log,
                                                     const StopCheck& stop, const RowsMerged& merged) {
  if (groups.empty()) return {};
  const int report_count = static_cast<int>(groups.size());
  const int workers = apply_conversion_worker_limit(compute_worker_count(report_count, 1.0, 16));
  std::vector<ReportPostProcessResult> results(groups.size());
  if (workers > 1) {
    log("已启用 " + std::to_string(workers) + " 个并发后处理任务，保持结果结构与顺序不变。");
    ThreadPool pool(workers);
    std::vector<std::future<ReportPostProcessResult>> futures;
    futures.reserve(groups.size());
    for (int i = 0; i < report_count; ++i) {
      futures.push_back(pool.submit([i, &temp_dir, &groups, part_row_limit, split_mode, &log, &stop, &merged]() {
        // Each report's chunks go as its post-processing ends.
        return postprocess_one_report(i + 1, temp_dir, groups[i].first, std::move(groups[i].second), part_row_limit,
                                      split_mode, log, stop, merged);
      }));
    }
    for (int i = 0; i < report_count; ++i) results[i] = futures[i].get();
  } else {
    for (int i = 0; i < report_count; ++i) {
      results[i] = postprocess_one_report(i + 1, temp_dir, groups[i].first, std::move(groups[i].second), part_row_limit,
                                          split_mode, log, stop, merged);
    }
  }

  std::vector<ReportChunk> final_chunks;
  for (ReportPostProcessResult& result : results) {
    for (ReportChunk& chunk : result.chunks) final_chunks.push_back(std::move(chunk));
  }
  return final_chunks;
}

std::vector<ReportSchema> collect_report_schemas(const std::vector<ReportChunk>& chunks) {
  using Key = std::tuple<std::u32string, std::u32string, std::vector<std::u32string>>;
  std::set<Key> seen;
  std::vector<ReportSchema> schemas;
  for (const ReportChunk& chunk : chunks) {
    for (const std::u32string& command : chunk.mml_commands) {
      if (!seen.emplace(command, chunk.report_name, chunk.columns).second) continue;
      schemas.push_back({command, chunk.report_name, chunk.columns});
    }
  }
  return schemas;
}

}  // namespace mml
