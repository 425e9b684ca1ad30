// Report accumulators, spill parts, row layout and capped name lists.
#include "engine/report_accumulator.h"

#include <cstdio>

#include "foundation/encoding.h"
#include "foundation/text_helpers.h"

namespace mml {

namespace {

// Turns the rows of a capture's reports into numbered TSV parts and the chunks that describe them.
// A section's accumulator comes from find_or_create_report_accumulator, which reuses the one with
// the same title and columns or makes a new one. Rows then pass through before_row, which opens a
// part when one is due, the shared writer pool, and after_row, which counts them. finish comes
// last, as it closes the open part and reads the final counts.
std::u32string ascii_to_u32(const std::string& text) { return std::u32string(text.begin(), text.end()); }

}  // namespace

const std::vector<std::u32string>& fixed_leading_columns() {
  static const std::vector<std::u32string> columns = {U"文件名", U"基站名称", U"MML指令"};
  return columns;
}

ReportAccumulator::ReportAccumulator(SpillWriterPool& spill_writers, std::filesystem::path folder,
                                     std::u32string title, std::u32string id,
                                     std::vector<std::u32string> structure_columns, std::u32string kind,
                                     std::optional<std::int64_t> part_row_limit)
    : spill_writers_(spill_writers),
      folder_(std::move(folder)),
      title_(std::move(title)),
      id_(std::move(id)),
      structure_columns_(std::move(structure_columns)),
      kind_(std::move(kind)),
      part_row_limit_(part_row_limit) {
  // Built from the member, not the parameter of similar name, whose contents have already been
  // moved away.
  header_ = fixed_leading_columns();
  header_.insert(header_.end(), structure_columns_.begin(), structure_columns_.end());
}

void ReportAccumulator::add_command(const std::u32string& command) {
  // A capture can run one report under tens of thousands of commands that
  // differ only in a parameter: a search through the list for each section
  // would grow with the square of their number.
  if (seen_commands_.insert(command).second) commands_.push_back(command);
}

// The limit is tested when a row arrives, not after one is written, so no part is opened without a
// row to put in it: with a limit of 2, four rows give two parts, not a third holding only a
// header. A limit of 0 gives each row its own part.
void ReportAccumulator::before_row() {
  if (parts_.empty() || (part_row_limit_ && rows_in_part_ >= *part_row_limit_)) open_next_part();
}

void ReportAccumulator::after_row() {
  ++total_rows_;
  ++rows_in_part_;
  ++parts_.back().row_count;
}

void ReportAccumulator::add_row(const std::vector<std::u32string>& row) {
  before_row();
  spill_writers_.write_row(open_part_, row);
  after_row();
}

void ReportAccumulator::add_encoded_row(std::string_view row_bytes) {
  before_row();
  spill_writers_.write_encoded(open_part_, row_bytes);
  after_row();
}

// Parts count from 1, and three digits is a minimum width: the second part of report_0001 is
// report_0001_002.tsv, the thousandth ends in _1000.tsv.
void ReportAccumulator::open_next_part() {
  spill_writers_.close(open_part_);
  const int number = static_cast<int>(parts_.size()) + 1;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "_%0*d.tsv", 3, number);
  const std::filesystem::path path = folder_ / (utf32_to_utf8(id_) + suffix);
  open_part_ = SpillFile{path};
  // Goes straight to the pool, past after_row, so the header counts neither towards row_count nor
  // towards the limit.
  spill_writers_.write_row(open_part_, header_);
  parts_.push_back(SpillPart{number, path, 0});
  rows_in_part_ = 0;
}

// An accumulator that received no rows has no parts and yields no chunks.
std::vector<ReportChunk> ReportAccumulator::finish() {
  spill_writers_.close(open_part_);
  std::vector<ReportChunk> chunks;
  chunks.reserve(parts_.size());
  // The parts share one header and one command list.
  const SharedTextList header = header_;
  const SharedTextList commands = commands_;
  for (const SpillPart& part : parts_) {
    ReportChunk chunk;
    chunk.report_name = title_;
    // A single part keeps the bare title; with two parts the sheets are title(1) and title(2),
    // numbered like their files.
    chunk.sheet_name = parts_.size() == 1
                           ? title_
                           : title_ + U"(" + ascii_to_u32(std::to_string(part.part_number)) + U")";
    chunk.columns = header;
    chunk.mml_commands = commands;
    chunk.tsv_path = part.path;
    chunk.row_count = part.row_count;
    chunk.kind = kind_;
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// Columns must match in order as well as in name. The pointer stays good while the list grows,
// because each accumulator lives on the heap and only its owning entry moves.
ReportAccumulator* ReportAccumulatorList::find(const std::u32string& title,
                                               const std::vector<std::u32string>& structure_columns) const {
  const auto found = by_title_.find(title);
  if (found == by_title_.end()) return nullptr;
  for (const std::size_t index : found->second) {
    if (entries_[index].structure_columns == structure_columns) return entries_[index].accumulator.get();
  }
  return nullptr;
}

void ReportAccumulatorList::add(ReportAccumulatorEntry entry) {
  // Must run before the push: the current size is the index the new entry is about to take, and
  // the title is still in place.
  by_title_[entry.title].push_back(entries_.size());
  entries_.push_back(std::move(entry));
}

ReportAccumulator& find_or_create_report_accumulator(ReportAccumulatorList& list, SpillWriterPool& spill_writers,
                                                      const StagingPlace& place,
                                                      const std::u32string& title, const ParsedSection& section,
                                                      std::optional<std::int64_t> part_row_limit,
                                                      ReportKindMap& report_kinds) {
  if (ReportAccumulator* found = list.find(title, section.columns)) return *found;
  char id[32];
  // Numbered by list size, so with two accumulators present and the prefix "a_" the next id is
  // a_report_0003. The prefix keeps captures that share a folder apart.
  std::snprintf(id, sizeof id, "report_%04d", static_cast<int>(list.size()) + 1);
  auto accumulator = std::make_unique<ReportAccumulator>(spill_writers, place.folder, title,
                                                         ascii_to_u32(place.name_prefix + id), section.columns,
                                                         section.kind, part_row_limit);
  ReportAccumulator& ref = *accumulator;
  list.add(ReportAccumulatorEntry{title, section.columns, std::move(accumulator)});
  // Keeps the kind of the title's first structure; later structures with the same title leave it
  // unchanged.
  report_kinds.try_emplace(title, section.kind);
  return ref;
}

std::vector<std::u32string> build_report_row(const std::vector<std::u32string>& structure_columns,
                                             const std::u32string& file_name, const std::u32string& element,
                                             const std::u32string& command,
                                             const std::vector<std::u32string>& cells) {
  const std::size_t n = structure_columns.size();
  std::vector<std::u32string> row{file_name, element, command};
  if (cells.size() <= n) {
    row.reserve(3 + n);
    row.insert(row.end(), cells.begin(), cells.end());
    // Pads short rows with empty cells: five columns and three cells give eight fields, the last
    // two empty.
    row.resize(3 + n);
    return row;
  }
  // More cells than columns: the first n - 1 stay, the rest share the last.
  const std::size_t keep = n == 0 ? 0 : n - 1;
  row.reserve(3 + keep + 1);
  row.insert(row.end(), cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(keep));
  std::u32string& last = row.emplace_back();
  for (std::size_t i = keep; i < cells.size(); ++i) {
    if (i > keep) last.push_back(U' ');
    last += cells[i];
  }
  return row;
}

// The field order must match fixed_leading_columns, as nothing in the bytes names the columns.
void append_leading_fields(std::string& out, const std::u32string& file_name, const std::u32string& element,
                           const std::u32string& command) {
  append_delimited_field(out, file_name, '\t');
  out.push_back('\t');
  append_delimited_field(out, element, '\t');
  out.push_back('\t');
  append_delimited_field(out, command, '\t');
}

void add_unique_capped(std::vector<std::u32string>& list,
                       std::unordered_set<std::u32string, U32TextHash>& seen, const std::u32string& value,
                       std::size_t max_count) {
  std::u32string trimmed = trim_u32(value);
  if (trimmed.empty()) return;
  // A value turned away by a full list is not remembered either, so the set stops growing with the
  // list.
  if (list.size() >= max_count || seen.count(trimmed) != 0) return;
  // The cut copy is taken first, since the next line moves the full text into the set.
  list.push_back(trimmed.substr(0, 120));
  seen.insert(std::move(trimmed));
}

}  // namespace mml
