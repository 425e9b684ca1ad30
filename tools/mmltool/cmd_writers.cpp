// mmltool write: runs one output writer over TSV files given on the command
// line (a header row, then data rows, as the staged files are). Each TSV
// becomes one table named after its file stem; the output is written aside
// and put in place only when whole, as a conversion's is, and none may
// replace an input TSV. The writer's result, log lines and last progress
// report are printed as JSON.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "command.h"
#include "conversion/conversion_progress.h"
#include "conversion/converter.h"
#include "engine/delimited_file.h"
#include "engine/sheet_row_limit.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "foundation/json.h"
#include "platform/stop_signals.h"

namespace {

mml::ReportChunk chunk_from_tsv(const std::filesystem::path& tsv) {
  mml::ReportChunk chunk;
  chunk.report_name = mml::utf8_to_utf32(mml::path_to_utf8(tsv.stem()));
  chunk.sheet_name = chunk.report_name;
  chunk.tsv_path = tsv;
  chunk.kind = mml::kKindTable;
  mml::DelimitedFileReader reader(tsv, U'\t');
  std::vector<std::u32string> row;
  // A table without a header has no columns, which no output can hold.
  if (!reader.read_row(row)) throw std::runtime_error(mml::file_error_text("empty input table", tsv, "no header row"));
  chunk.columns = row;
  while (reader.read_row(row)) ++chunk.row_count;
  return chunk;
}

int write_command(const mmltool::Args& args) {
  std::optional<mml::ExportFormat> format;
  std::string out;
  bool compress = false;
  std::vector<mml::ReportChunk> chunks;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--format" && i + 1 < args.size()) {
      format = mml::parse_export_format(args[++i]);
    } else if (args[i] == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (args[i] == "--compress") {
      compress = true;
    } else {
      chunks.push_back(chunk_from_tsv(mml::utf8_to_path(args[i])));
    }
  }
  if (out.empty() || !format) {
    throw std::runtime_error("usage: mmltool write --format csv|xlsx|db --out PATH [--compress] TSV...");
  }

  mml::Json log = mml::Json::array();
  mml::Json last_progress = mml::Json::array();
  std::int64_t progress_reports = 0;
  auto on_log = [&log](const std::string& line) { log.push_back(line); };
  auto on_progress = [&](double percent, const std::u32string& text) {
    last_progress = mml::Json::array();
    last_progress.push_back(percent);
    last_progress.push_back(mml::utf32_to_utf8(text));
    ++progress_reports;
  };

  mml::platform::handle_stop_signals();
  mml::MMLToXlsxConverter converter(on_log, on_progress, mml::kSheetRowLimit, mml::SplitMode::partial, compress,
                                    nullptr);
  converter.set_stop_check(mmltool::throw_if_stopped);
  const std::vector<std::filesystem::path> files =
      mml::ConverterAccess::export_outputs(converter, *format, mml::utf8_to_path(out), chunks);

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

MML_TOOL_COMMAND("write", "--format csv|xlsx|db --out PATH [--compress] TSV...", write_command);
