// Report accumulators: the rows of one TXT file's reports, staged on disk as
// they arrive.
//
// One accumulator per distinct (title, column list) of a file writes its rows
// straight to tab-separated spill parts, so a file of any size converts
// without holding its rows; when the file is done each part becomes one
// ReportChunk. The spill files are written through the file parse's pool of
// open writers, so their number does not bound the number of reports. Also
// here: the row layout with the three fixed leading columns
// and the capped lists of distinct names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/records.h"
#include "engine/spill_writer_pool.h"
#include "engine/u32_hash.h"

namespace mml {

// "文件名", "基站名称", "MML指令": the start of every report header.
const std::vector<std::u32string>& fixed_leading_columns();

struct SpillPart {
  int part_number = 0;
  std::filesystem::path path;
  std::int64_t row_count = 0;
};

class ReportAccumulator {
 public:
  ReportAccumulator(SpillWriterPool& spill_writers, std::filesystem::path folder, std::u32string title,
                    std::u32string id, std::vector<std::u32string> structure_columns, std::u32string kind,
                    std::optional<std::int64_t> part_row_limit);

  ReportAccumulator(const ReportAccumulator&) = delete;
  ReportAccumulator& operator=(const ReportAccumulator&) = delete;

  void add_command(const std::u32string& command);
  void add_row(const std::vector<std::u32string>& row);
  // The same for a row already encoded as one spill-file line (LF included).
  void add_encoded_row(std::string_view row_bytes);
  // Closes the open part (reporting a failed write) and makes one chunk per part.
  std::vector<ReportChunk> finish();

  const std::u32string& title() const { return title_; }
  const std::vector<std::u32string>& structure_columns() const { return structure_columns_; }
  const std::u32string& kind() const { return kind_; }

 private:
  void open_next_part();
  void before_row();
  void after_row();

  SpillWriterPool& spill_writers_;
  std::filesystem::path folder_;
  std::u32string title_;
  std::u32string id_;
  std::vector<std::u32string> structure_columns_;
  std::vector<std::u32string> header_;
  std::u32string kind_;
  std::optional<std::int64_t> part_row_limit_;
  std::int64_t total_rows_ = 0;
  std::int64_t rows_in_part_ = 0;
  std::vector<std::u32string> commands_;  // distinct, in order of first appearance
  std::unordered_set<std::u32string, U32TextHash> seen_commands_;
  std::vector<SpillPart> parts_;
  SpillFile open_part_;  // the last part, the only one still written
};

struct ReportAccumulatorEntry {
  std::u32string title;
  std::vector<std::u32string> structure_columns;
  std::unique_ptr<ReportAccumulator> accumulator;
};

// A file's accumulators in the order their reports were first met, found by
// title through an index: a capture of thousands of reports pays the same
// for each section as one of a few.
class ReportAccumulatorList {
 public:
  using Entries = std::vector<ReportAccumulatorEntry>;
  Entries::iterator begin() { return entries_.begin(); }
  Entries::iterator end() { return entries_.end(); }
  Entries::const_iterator begin() const { return entries_.begin(); }
  Entries::const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // The accumulator of this title and structure; null when there is none.
  ReportAccumulator* find(const std::u32string& title, const std::vector<std::u32string>& structure_columns) const;
  void add(ReportAccumulatorEntry entry);

 private:
  Entries entries_;
  // Each title's entries, by index into entries_, in order of creation.
  std::unordered_map<std::u32string, std::vector<std::size_t>, U32TextHash> by_title_;
};
using ReportKindMap = std::unordered_map<std::u32string, std::u32string, U32TextHash>;

ReportAccumulator& find_or_create_report_accumulator(ReportAccumulatorList& list, SpillWriterPool& spill_writers,
                                                      const StagingPlace& place,
                                                      const std::u32string& title, const ParsedSection& section,
                                                      std::optional<std::int64_t> part_row_limit,
                                                      ReportKindMap& report_kinds);

// File name, element and command, then the cells fitted to the structure's
// width (padded, or the overflow joined into the last cell).
std::vector<std::u32string> build_report_row(const std::vector<std::u32string>& structure_columns,
                                             const std::u32string& file_name, const std::u32string& element,
                                             const std::u32string& command,
                                             const std::vector<std::u32string>& cells);

// Appends a row's three leading fields (file name, element, command) as
// staged bytes, tab-separated, with no tab after the last.
void append_leading_fields(std::string& out, const std::u32string& file_name, const std::u32string& element,
                           const std::u32string& command);

// The caps of the command and report-name lists a parse and a conversion
// report.
constexpr std::size_t kMaxListedCommands = 300;
constexpr std::size_t kMaxListedReportNames = 500;

// Appends the trimmed value, cut to 120 code points, unless it is empty,
// already seen or the list is full.
void add_unique_capped(std::vector<std::u32string>& list,
                       std::unordered_set<std::u32string, U32TextHash>& seen, const std::u32string& value,
                       std::size_t max_count);

}  // namespace mml
