// Conversion records: the plain values that carry a conversion from parsing to
// the outputs and back to the callers.
//
// Text taken from the TXT captures (titles, commands, column names) is UTF-32;
// counts are 64-bit; times are seconds. The
// records carry paths and counts between the stages, never rows: rows live in
// the staged TSV files a chunk points at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/conversion_phase.h"
#include "engine/export_format.h"
#include "engine/shared_text_list.h"

namespace mml {

// Structure kinds of a staged chunk: what the recogniser found, then "merged"
// once post-processing has joined a report's chunks.
inline const std::u32string kKindTable = U"table";
inline const std::u32string kKindKv = U"kv";
inline const std::u32string kKindBlock = U"block";
inline const std::u32string kKindMerged = U"merged";

// Where one capture's parse stages its files: a folder, and a prefix for
// their names. The captures of a run share a few folders rather than one
// each: removing a folder costs a journal commit on common file systems,
// milliseconds apiece, where removing a file costs next to nothing.
struct StagingPlace {
  StagingPlace(std::filesystem::path folder, std::string name_prefix = {})  // NOLINT: a folder alone is a place
      : folder(std::move(folder)), name_prefix(std::move(name_prefix)) {}
  std::filesystem::path file(const std::string& name) const { return folder / (name_prefix + name); }

  std::filesystem::path folder;
  std::string name_prefix;
};

// The place of a staged file, kept as its bare text and read as a path: a
// path object also holds each of its components apart, which made the
// places of a run of many small captures (a chunk per capture and report)
// the most of what the run held per capture.
class StagedPath {
 public:
  StagedPath() = default;
  StagedPath(const std::filesystem::path& path) : text_(path.native()) {}  // NOLINT: read and written as a path

  std::filesystem::path path() const { return text_; }
  operator std::filesystem::path() const { return path(); }  // NOLINT: see above
  const std::filesystem::path::string_type& native() const { return text_; }
  std::string string() const { return path().string(); }
  std::filesystem::path filename() const { return path().filename(); }
  bool empty() const { return text_.empty(); }

  friend bool operator==(const StagedPath& a, const StagedPath& b) { return a.path() == b.path(); }
  friend bool operator==(const StagedPath& a, const std::filesystem::path& b) { return a.path() == b; }
  friend std::ostream& operator<<(std::ostream& out, const StagedPath& staged) { return out << staged.path(); }

 private:
  std::filesystem::path::string_type text_;
};

// One result table whose rows are staged in a TSV file (header row first).
struct ReportChunk {
  std::u32string report_name;             // the report title
  std::u32string sheet_name;              // title, or title + "(" + part + ")"
  SharedTextList columns;                 // "文件名", "基站名称", "MML指令", then the structure's own
  SharedTextList mml_commands;            // distinct commands that fed this table
  StagedPath tsv_path;                    // the staged file
  std::int64_t row_count = 0;             // data rows, header not counted
  std::u32string kind;                    // "table", "kv", "block" or "merged"
};

// What parsing one TXT file yields.
struct FileParseResult {
  std::filesystem::path txt_file;
  double parse_seconds = 0.0;
  std::int64_t row_count = 0;
  std::vector<ReportChunk> chunks;
  std::vector<std::pair<std::u32string, std::u32string>> report_kinds;  // (title, kind of first structure)
  std::vector<std::u32string> mml_commands;  // at most 300
  std::vector<std::u32string> report_names;  // at most 500
};

// One row of the per-file timing report.
struct FileParseTiming {
  std::filesystem::path txt_file;
  double parse_seconds = 0.0;
  std::int64_t row_count = 0;
};

// What post-processing one report yields.
struct ReportPostProcessResult {
  std::u32string report_name;
  std::vector<ReportChunk> chunks;
};

// One distinct structure of a report.
struct ReportSchema {
  std::u32string command;
  std::u32string report_name;
  std::vector<std::u32string> columns;
};

// Sent once to the phase callback when parsing and post-processing have ended.
struct PhaseInfo {
  ConversionPhase phase = ConversionPhase::parsing;
  double parse_seconds = 0.0;
  std::int64_t file_count = 0;
  std::int64_t total_bytes = 0;
  std::vector<std::u32string> report_names;  // at most 500
  std::vector<std::u32string> mml_commands;  // at most 300
  std::vector<ReportSchema> report_schemas;
};

// The result of one output of a conversion.
struct ConversionSummary {
  std::vector<std::filesystem::path> input_files;
  std::filesystem::path output_path;
  ExportFormat format = ExportFormat::xlsx;
  std::vector<std::filesystem::path> output_files;
  std::int64_t report_count = 0;
  std::int64_t table_count = 0;
  std::int64_t row_count = 0;
  std::vector<FileParseTiming> file_timings;
  double parse_seconds = 0.0;
  double write_seconds = 0.0;
  double total_seconds = 0.0;
  // The time the run waited for another run's publish in its output
  // folders, which no step's seconds hold (the first output's, as the
  // parse's).
  double waited_seconds = 0.0;
  bool compressed = false;
  std::vector<std::u32string> mml_commands;
  std::vector<std::u32string> report_names;
  std::vector<ReportSchema> report_schemas;
};

// One section of a capture as the structure recogniser parsed it.
struct ParsedSection {
  std::u32string kind;                               // "table", "kv" or "block"
  std::vector<std::u32string> columns;
  std::vector<std::vector<std::u32string>> rows;     // one cell per column
};

// The distinct report titles and command echoes of one TXT file, in order of
// first appearance.
struct ScanTxtResult {
  std::vector<std::u32string> reports;
  std::vector<std::u32string> commands;
};

}  // namespace mml
