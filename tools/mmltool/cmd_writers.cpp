// mmltool write: runs one output writer over TSV files given on the command
// line (a header row, then data rows, as the staged files are). Each TSV
// becomes one table named after its file stem; the output is written aside
// and put in place only when whole, as a conversion's is, and none may
// replace an input TSV. The writer's result, log lines and last progress
// report are printed as JSON.
//
// The TSV files are a user's, not staged by the system: they are read
// strictly (a broken UTF-8 sequence reads as U+FFFD and never takes the line
// break after it), and a leading byte-order mark is no part of the first
// column's name. A file that reads the same either way goes to the writers as
// it is; any other is first staged again as the strict reading gives it, so
// every format holds the same rows, in well-formed UTF-8. A table is as wide as
// its header in every format: a row with text past the header is refused.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "command.h"
#include "conversion/conversion_progress.h"
#include "conversion/converter.h"
#include "conversion/output_naming.h"
#include "engine/delimited_file.h"
#include "engine/dead_run_recovery.h"
#include "engine/parse_temp_folder.h"
#include "engine/sheet_row_limit.h"
#include "engine/stop_check.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "foundation/json.h"
#include "platform/stop_signals.h"

namespace {

constexpr const char* kUsage =
    "--format csv|xlsx|db --out PATH [--compress] TSV...\n"
    "  --out PATH  csv: one CSV file per TSV, named after it, in the folder PATH when PATH is a folder\n"
    "              (an existing one, or any path ending in /), else in the folder that holds PATH;\n"
    "              xlsx, db: the workbook or database file PATH (never a folder)";

// One input table: its chunk, and whether the writers must read a staged
// copy of it rather than the file itself.
struct InputTable {
  mml::ReportChunk chunk;
  bool needs_copy = false;
};

// Drops the byte-order mark that may open the first row; true when there was one.
bool drop_byte_order_mark(std::vector<std::u32string>& row) {
  if (row.empty() || row[0].empty() || row[0][0] != U'\uFEFF') return false;
  row[0].erase(0, 1);
  return true;
}

bool has_header_text(const std::vector<std::u32string>& header) {
  for (const std::u32string& name : header) {
    if (!name.empty()) return true;
  }
  return false;
}

// Every format holds a table as wide as its header: a row with text past it
// is refused, whatever the format, and empty fields there are dropped
// (stage_copy), so that no format keeps a column another one leaves out.
void refuse_text_past_header(const std::filesystem::path& tsv, const std::vector<std::u32string>& row,
                             std::size_t width, std::int64_t row_number) {
  for (std::size_t k = width; k < row.size(); ++k) {
    if (row[k].empty()) continue;
    throw std::runtime_error(mml::file_error_text("row wider than its header", tsv,
                                                  "row " + std::to_string(row_number) + " holds " +
                                                      std::to_string(row.size()) + " fields, the header " +
                                                      std::to_string(width)));
  }
}

InputTable table_from_tsv(const std::filesystem::path& tsv) {
  InputTable table;
  mml::ReportChunk& chunk = table.chunk;
  chunk.report_name = mml::utf8_to_utf32(mml::path_to_utf8(tsv.stem()));
  chunk.sheet_name = chunk.report_name;
  chunk.tsv_path = tsv;
  chunk.kind = mml::kKindTable;
  const mml::StopCheck check = mmltool::throw_if_stopped;
  mml::DelimitedFileReader reader(tsv, U'\t', mml::Utf8Decoding::strict, check);
  std::vector<std::u32string> row;
  const bool has_row = reader.read_row(row);
  const bool had_mark = has_row && drop_byte_order_mark(row);
  // A table without header text (no row, or only a byte-order mark or a line
  // break) has no columns, which no output can hold.
  if (!has_row || !has_header_text(row)) {
    throw std::runtime_error(mml::file_error_text("empty input table", tsv, "no header row"));
  }
  chunk.columns = row;
  mml::RowStopCheck stop(check);  // holds the check by reference
  bool empty_fields_past_header = false;
  while (reader.read_row(row)) {
    stop.row();
    ++chunk.row_count;
    if (row.size() > chunk.columns.size()) {
      refuse_text_past_header(tsv, row, chunk.columns.size(), chunk.row_count + 1);
      empty_fields_past_header = true;
    }
  }
  table.needs_copy = had_mark || reader.replaced_malformed_utf8() || empty_fields_past_header;
  return table;
}

// Writes the table's rows as its strict reading gives them into `copy`, the
// byte-order mark and the (empty) fields past the header left out, and points
// the chunk at the copy.
void stage_copy(mml::ReportChunk& chunk, const std::filesystem::path& copy) {
  const mml::StopCheck check = mmltool::throw_if_stopped;
  mml::DelimitedFileReader reader(chunk.tsv_path, U'\t', mml::Utf8Decoding::strict, check);
  mml::DelimitedFileWriter writer(copy, '\t', "\n", false, false);
  writer.set_stop_check(check);
  mml::RowStopCheck stop(check);  // holds the check by reference
  std::vector<std::u32string> row;
  bool header = true;
  while (reader.read_row(row)) {
    stop.row();
    if (header) drop_byte_order_mark(row);
    if (row.size() > chunk.columns.size()) row.resize(chunk.columns.size());
    header = false;
    writer.write_row(row);
  }
  writer.close();
  chunk.tsv_path = copy;
}

// The folder of the staged copies, made beside the output only when a table
// needs one and removed when the command ends, stopped or not.
class StagedCopies {
 public:
  explicit StagedCopies(std::filesystem::path parent) : parent_(std::move(parent)) {}
  ~StagedCopies() {
    if (!folder_.empty()) mml::release_parse_temp_dir(folder_);
  }
  StagedCopies(const StagedCopies&) = delete;
  StagedCopies& operator=(const StagedCopies&) = delete;

  std::filesystem::path next_path() {
    if (folder_.empty()) folder_ = mml::create_parse_temp_dir(parent_.empty() ? std::filesystem::path(".") : parent_);
    return folder_ / ("table_" + std::to_string(++count_) + ".tsv");
  }

 private:
  std::filesystem::path parent_;
  std::filesystem::path folder_;
  int count_ = 0;
};

int write_command(const mmltool::Args& args) {
  mml::platform::handle_stop_signals();
  std::optional<mml::ExportFormat> format;
  std::string out;
  bool compress = false;
  std::vector<std::filesystem::path> inputs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--format" && i + 1 < args.size()) {
      format = mml::parse_export_format(args[++i]);
    } else if (args[i] == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (args[i] == "--compress") {
      compress = true;
    } else if (args[i].rfind("--", 0) == 0) {
      throw std::runtime_error(std::string("usage: mmltool write ") + kUsage);
    } else {
      inputs.push_back(mml::utf8_to_path(args[i]));
    }
  }
  if (out.empty() || !format) throw std::runtime_error(std::string("usage: mmltool write ") + kUsage);

  std::vector<InputTable> tables;
  for (const std::filesystem::path& tsv : inputs) tables.push_back(table_from_tsv(tsv));
  // Beside the output's files: inside the folder a CSV output names.
  const std::filesystem::path out_path =
      *format == mml::ExportFormat::csv ? mml::csv_output_path(mml::utf8_to_path(out)) : mml::utf8_to_path(out);
  StagedCopies copies(out_path.parent_path());
  std::vector<mml::ReportChunk> chunks;
  for (InputTable& table : tables) {
    if (table.needs_copy) stage_copy(table.chunk, copies.next_path());
    chunks.push_back(std::move(table.chunk));
  }

  mml::Json log = mml::Json::array();
  mml::Json last_progress = mml::Json::array();
  std::int64_t progress_reports = 0;
  auto on_log = [&log](const std::string& line) { log.push_back(line); };
  auto on_progress = [&](double percent, const std::u32string& text) {
    // A wait for another run's publish is said at once, as convert says it:
    // the command's answer comes only once it has published.
    if (mml::is_publish_wait_text(mml::utf32_to_utf8(text))) mmltool::write_stderr_line(mmltool::progress_line(percent, text));
    last_progress = mml::Json::array();
    last_progress.push_back(percent);
    last_progress.push_back(mml::utf32_to_utf8(text));
    ++progress_reports;
  };

  mml::MMLToXlsxConverter converter(on_log, on_progress, mml::kSheetRowLimit, mml::SplitMode::partial, compress,
                                    nullptr);
  converter.set_stop_check(mmltool::throw_if_stopped);
  const std::vector<std::filesystem::path> files =
      mml::ConverterAccess::export_outputs(converter, *format, mml::utf8_to_path(out), chunks, inputs);

  mml::Json result = mml::Json::object();
  mml::Json outputs = mml::Json::array();
  for (const auto& file : files) outputs.push_back(mml::path_to_utf8(file));
  std::int64_t rows = 0;
  for (const auto& chunk : chunks) rows += chunk.row_count;
  result.set("format", mml::export_format_name(*format));
  result.set("outputs", outputs);
  result.set("tables", static_cast<std::int64_t>(chunks.size()));
  result.set("rows", rows);
  result.set("log", log);
  result.set("progress_reports", progress_reports);
  result.set("last_progress", last_progress);
  mmltool::write_stdout(result.dump() + "\n");
  return 0;
}

}  // namespace

MML_TOOL_COMMAND("write", kUsage, write_command);
