// Parent columns: pair-list parsing, the parent test with its process-wide
// caches, and the rewriting of one report's tables with child columns.
#include "engine/parent_columns.h"

#include "engine/delimited_file.h"
#include "engine/report_accumulator.h"
#include "engine/text_views.h"
#include "foundation/encoding.h"
#include "foundation/text_helpers.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace mml {
namespace fs = std::filesystem;

namespace {

constexpr char32_t kFullwidthAmpersand = U'\uFF06';
constexpr char32_t kFullwidthColon = U'\uFF1A';
const std::u32string kSwitchWord = U"开关";

struct PairCache {
  std::mutex mutex;
  std::unordered_map<std::u32string, PairList, U32TextHash> entries;
};

struct ParentTestCache {
  std::mutex mutex;
  std::unordered_map<std::u32string, bool, U32TextHash> entries;
};

PairCache& pair_cache() {
  static PairCache cache;
  return cache;
}

ParentTestCache& parent_test_cache() {
  static ParentTestCache cache;
  return cache;
}

bool names_a_switch(std::u32string_view column) {
  return trim_view(column).find(kSwitchWord) != std::u32string_view::npos;
}

std::optional<std::size_t> first_position(const std::vector<std::u32string>& names, const std::u32string& name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// A child column found in a parent's cells.
struct ChildColumn {
  std::u32string parent;
  std::u32string child;
  std::u32string column;  // parent + "&" + child
};

std::u32string file_name_number(const char* pattern, int number) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, number);
  return std::u32string(buffer, buffer + std::char_traits<char>::length(buffer));
}

}  // namespace

bool is_leading_column(const std::u32string& column) {
  for (const std::u32string& leading : fixed_leading_columns()) {
    if (column == leading) return true;
  }
  return false;
}

PairList parse_pair_list(std::u32string_view cell) {
  std::u32string text = trim_u32(cell);
  for (char32_t& c : text) {
    if (c == kFullwidthAmpersand) c = U'&';
  }
  if (text.find(U':') == std::u32string::npos && text.find(kFullwidthColon) == std::u32string::npos) return {};

  PairList pairs;
  std::size_t start = 0;
  while (true) {
    const std::size_t amp = text.find(U'&', start);
    const std::u32string segment =
        trim_u32(std::u32string_view(text).substr(start, amp == std::u32string::npos ? std::u32string::npos : amp - start));
    if (segment.empty()) return {};
    std::size_t sep = segment.find(U':');
    if (sep == std::u32string::npos) sep = segment.find(kFullwidthColon);
    if (sep == std::u32string::npos) return {};
    std::u32string name = trim_u32(std::u32string_view(segment).substr(0, sep));
    if (name.empty()) return {};
    pairs.emplace_back(std::move(name), trim_u32(std::u32string_view(segment).substr(sep + 1)));
    if (amp == std::u32string::npos) break;
    start = amp + 1;
  }
  return pairs;
}

PairList parse_pair_list_cached(const std::u32string& cell) {
  PairCache& cache = pair_cache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto it = cache.entries.find(cell);
    if (it != cache.entries.end()) return it->second;
  }
  PairList parsed = parse_pair_list(cell);
  std::lock_guard<std::mutex> lock(cache.mutex);
  // Another thread may have stored the same text meanwhile; the first wins.
  return cache.entries.emplace(cell, std::move(parsed)).first->second;
}

bool is_parent_candidate(const std::u32string& column) {
  return !is_leading_column(column) && names_a_switch(column);
}

bool is_pair_list_cell(const std::u32string& cell) {
  ParentTestCache& cache = parent_test_cache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto it = cache.entries.find(cell);
    if (it != cache.entries.end()) return it->second;
  }
  const bool result = !parse_pair_list_cached(cell).empty();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.entries.emplace(cell, result);
  return result;
}

bool is_parent_column(const std::u32string& column, const std::u32string& cell) {
  return names_a_switch(column) && is_pair_list_cell(cell);
}

namespace {

// Every column of the report's chunks, in order of first appearance.
std::vector<std::u32string> union_of_columns(const std::vector<ReportChunk>& chunks) {
  std::vector<std::u32string> columns;
  ColumnSet seen;
  for (const ReportChunk& chunk : chunks) {
    for (const std::u32string& column : chunk.columns) {
      if (seen.insert(column).second) columns.push_back(column);
    }
  }
  return columns;
}

// What the parents' cells hold: the child names in order of appearance, and
// the parents that hold a non-empty cell which is no pair list. Those keep
// their column, since the child columns cannot carry such a value.
struct ChildDiscovery {
  std::vector<ChildColumn> children;
  ColumnSet child_names;
  ColumnSet parents_with_plain_cells;
};

// A parent column of one chunk, with the child names its parent has shown.
struct ParentPosition {
  std::size_t position;
  const std::u32string* parent;
  ColumnSet* names;
  bool plain_seen = false;
};

ChildDiscovery discover_children(const std::vector<ReportChunk>& chunks, const ColumnSet& parents,
                                 const StopCheck& stop, RowTally& tally) {
  ChildDiscovery found;
  // A child name repeated in the cells (or in one cell of many pairs) is
  // looked up by itself; the child's column name, which holds the whole
  // parent name, is built once per child.
  std::unordered_map<std::u32string, ColumnSet, U32TextHash> names_by_parent;
  std::vector<std::u32string> row;
  RowStopCheck stop_check(stop);
  for (const ReportChunk& chunk : chunks) {
    std::vector<ParentPosition> parent_positions;
    for (std::size_t p = 0; p < chunk.columns.size(); ++p) {
      const std::u32string& column = chunk.columns[p];
      if (!is_leading_column(column) && parents.count(column) != 0) {
        parent_positions.push_back(ParentPosition{p, &column, &names_by_parent[column]});
      }
    }
    if (parent_positions.empty()) continue;
    DelimitedFileReader reader(chunk.tsv_path, U'\t');
    if (!reader.read_row(row)) continue;
    while (reader.read_row(row)) {
      stop_check.row();
      tally.row();
      for (ParentPosition& at : parent_positions) {
        if (at.position >= row.size()) continue;
        const std::u32string& cell = row[at.position];
        const PairList pairs = parse_pair_list_cached(cell);
        if (pairs.empty() && !cell.empty() && !at.plain_seen) {
          at.plain_seen = true;
          found.parents_with_plain_cells.insert(*at.parent);
        }
        for (const auto& [name, value] : pairs) {
          if (!at.names->insert(name).second) continue;
          std::u32string column = *at.parent + U"&" + name;
          if (found.child_names.insert(column).second) found.children.push_back({*at.parent, name, std::move(column)});
        }
      }
    }
  }
  return found;
}

// The expanded report's header and what every chunk needs to fill it.
struct ExpandedLayout {
  std::vector<std::u32string> header;
  std::vector<std::u32string> child_parents;  // distinct parents of children, in discovery order
  ColumnSet dropped_parents;                  // parents whose values all live on in the children
  std::unordered_map<std::u32string, std::size_t, U32TextHash> position;  // of each header name
};

// The union's columns without the dropped parents, then the children; a
// child's column name may change here (see below).
ExpandedLayout plan_expanded_header(const std::vector<std::u32string>& union_columns, ChildDiscovery& found) {
  ExpandedLayout layout;
  ColumnSet expanded_parents;
  for (const ChildColumn& child : found.children) {
    if (expanded_parents.insert(child.parent).second) layout.child_parents.push_back(child.parent);
  }
  for (const std::u32string& parent : layout.child_parents) {
    if (found.parents_with_plain_cells.count(parent) == 0) layout.dropped_parents.insert(parent);
  }
  for (const std::u32string& column : union_columns) {
    if (layout.dropped_parents.count(column) == 0) layout.header.push_back(column);
  }
  // A report column that already carries a child's name (a column "开关&A"
  // beside a parent "开关" holding A:1) would share its position and lose its
  // values to the child: the child takes the first free suffix instead, as a
  // repeated section column does ("开关&A_2").
  ColumnSet taken(layout.header.begin(), layout.header.end());
  for (ChildColumn& child : found.children) {
    if (taken.count(child.column) != 0) {
      std::u32string candidate;
      for (unsigned long n = 2;; ++n) {
        const std::string digits = std::to_string(n);
        candidate = child.column + U"_" + std::u32string(digits.begin(), digits.end());
        if (taken.count(candidate) == 0 && found.child_names.count(candidate) == 0) break;
      }
      child.column = std::move(candidate);
    }
    taken.insert(child.column);
    layout.header.push_back(child.column);
  }
  for (std::size_t i = 0; i < layout.header.size(); ++i) layout.position.emplace(layout.header[i], i);
  return layout;
}

// Where one chunk's cells go in the expanded layout.
struct ChunkPlacement {
  // Where each source column goes (none for a dropped parent), by the first
  // position of its name.
  std::vector<std::optional<std::size_t>> target;
  // For each distinct parent: its position in this chunk, if any.
  std::vector<std::optional<std::size_t>> parent_source;
  // For each distinct parent: its children by name, so a cell's pairs find
  // their columns one lookup each, not one pass over every child per pair.
  std::vector<std::unordered_map<std::u32string, std::size_t, U32TextHash>> child_by_name;
  std::vector<std::size_t> child_target;
};

ChunkPlacement place_chunk(const std::vector<std::u32string>& source_header, const ExpandedLayout& layout,
                           const std::vector<ChildColumn>& children) {
  ChunkPlacement placement;
  placement.target.resize(source_header.size());
  ColumnSet placed;
  for (std::size_t q = 0; q < source_header.size(); ++q) {
    if (layout.dropped_parents.count(source_header[q]) != 0) continue;
    if (!placed.insert(source_header[q]).second) continue;
    const auto it = layout.position.find(source_header[q]);
    if (it != layout.position.end()) placement.target[q] = it->second;
  }
  const std::vector<std::u32string>& child_parents = layout.child_parents;
  placement.parent_source.resize(child_parents.size());
  for (std::size_t k = 0; k < child_parents.size(); ++k) {
    placement.parent_source[k] = first_position(source_header, child_parents[k]);
  }
  std::unordered_map<std::u32string, std::size_t, U32TextHash> parent_index;
  for (std::size_t k = 0; k < child_parents.size(); ++k) parent_index.emplace(child_parents[k], k);
  placement.child_by_name.resize(child_parents.size());
  placement.child_target.resize(children.size());
  for (std::size_t j = 0; j < children.size(); ++j) {
    placement.child_by_name[parent_index.at(children[j].parent)].emplace(children[j].child, j);
    placement.child_target[j] = layout.position.at(children[j].column);
  }
  return placement;
}

// Writes one chunk's rows in the expanded layout to out_path.
void rewrite_chunk(const ReportChunk& chunk, const fs::path& out_path, const ExpandedLayout& layout,
                   const std::vector<ChildColumn>& children, const StopCheck& stop, RowTally& tally) {
  DelimitedFileWriter writer(out_path, '\t', "\n", false, false);
  writer.write_row(layout.header);

  DelimitedFileReader reader(chunk.tsv_path, U'\t');
  std::vector<std::u32string> source_header;
  reader.read_row(source_header);
  const ChunkPlacement placement = place_chunk(source_header, layout, children);

  std::vector<std::u32string> row;
  std::vector<std::u32string> out(layout.header.size());
  std::vector<PairList> row_pairs(layout.child_parents.size());
  RowStopCheck stop_check(stop);
  while (reader.read_row(row)) {
    stop_check.row();
    tally.row();
    for (std::u32string& cell : out) cell.clear();
    for (std::size_t q = 0; q < placement.target.size() && q < row.size(); ++q) {
      if (placement.target[q]) out[*placement.target[q]] = row[q];
    }
    // Each parent cell is parsed once per row, however many children it feeds.
    for (std::size_t k = 0; k < row_pairs.size(); ++k) {
      const auto& pos = placement.parent_source[k];
      row_pairs[k] = (pos && *pos < row.size()) ? parse_pair_list_cached(row[*pos]) : PairList{};
    }
    for (std::size_t k = 0; k < row_pairs.size(); ++k) {
      const auto& by_name = placement.child_by_name[k];
      for (const auto& [name, value] : row_pairs[k]) {
        const auto child = by_name.find(name);
        if (child != by_name.end()) out[placement.child_target[child->second]] = value;  // the last one wins
      }
    }
    writer.write_row(out);
  }
  writer.close();
}

}  // namespace

ParentExpansion expand_report_parent_columns(const fs::path& post_dir, const std::vector<ReportChunk>& chunks,
                                             const ColumnSet& parents, const StopCheck& stop,
                                             const std::function<void(std::int64_t rows)>& rows_read) {
  ParentExpansion expansion;
  expansion.chunks = chunks;
  if (parents.empty() || chunks.empty()) return expansion;

  const std::vector<std::u32string> union_columns = union_of_columns(chunks);
  RowTally tally(rows_read);
  ChildDiscovery found = discover_children(chunks, parents, stop, tally);
  if (found.children.empty()) return expansion;
  const ExpandedLayout layout = plan_expanded_header(union_columns, found);

  int file_number = 0;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const fs::path out_path = post_dir / file_name_number("expanded_%04d.tsv", ++file_number);
    rewrite_chunk(chunks[c], out_path, layout, found.children, stop, tally);
    expansion.chunks[c].columns = layout.header;
    expansion.chunks[c].tsv_path = out_path;
  }
  expansion.child_count = found.children.size();
  return expansion;
}

ReportGroups group_chunks_by_report(std::vector<ReportChunk> chunks) {
  ReportGrouping grouping;
  grouping.add(std::move(chunks));
  return grouping.take();
}

void ReportGrouping::add(std::vector<ReportChunk> chunks) {
  for (ReportChunk& chunk : chunks) {
    auto [it, inserted] = index_.try_emplace(chunk.report_name, groups_.size());
    if (inserted) groups_.emplace_back(chunk.report_name, std::vector<ReportChunk>{});
    groups_[it->second].second.push_back(std::move(chunk));
  }
}

ReportGroups ReportGrouping::take() {
  index_.clear();
  return std::exchange(groups_, {});
}

std::vector<ReportChunk> expand_parent_columns(
    const fs::path& post_dir, const std::vector<ReportChunk>& chunks,
    const std::unordered_map<std::u32string, ColumnSet, U32TextHash>& parent_columns,
    const std::function<void(const std::string&)>& log, const StopCheck& stop,
    const std::function<void(std::int64_t rows)>& rows_read) {
  std::vector<ReportChunk> result;
  result.reserve(chunks.size());
  for (const auto& [report, group] : group_chunks_by_report(chunks)) {
    const auto parents = parent_columns.find(report);
    if (parents == parent_columns.end() || parents->second.empty()) {
      result.insert(result.end(), group.begin(), group.end());
      continue;
    }
    ParentExpansion expansion = expand_report_parent_columns(post_dir, group, parents->second, stop, rows_read);
    if (expansion.child_count > 0) {
      log("报表“" + utf32_to_utf8(report) + "”已根据父列识别规则自动拆分 " +
          std::to_string(expansion.child_count) + " 个子列。");
    }
    result.insert(result.end(), expansion.chunks.begin(), expansion.chunks.end());
  }
  return result;
}

}  // namespace mml
