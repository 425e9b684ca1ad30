// mmltool convert: one whole conversion of TXT captures to CSV, XLSX and/or
// SQLite outputs through MMLToXlsxConverter::convert_files_multi, as the
// desktop application runs it. Log lines, progress and the phase record go to
// standard error ("LOG <text>", "PROGRESS <percent> <text>", "PHASE <json>");
// the summaries go to standard output as JSON.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "command.h"
#include "conversion/conversion_progress.h"
#include "conversion/converter.h"
#include "conversion/schema_json.h"
#include "conversion/txt_file_list.h"
#include "engine/scanner.h"
#include "engine/sheet_row_limit.h"
#include "engine/thread_pool.h"
#include "engine/u32_hash.h"
#include "foundation/encoding.h"
#include "foundation/json.h"
#include "foundation/text_helpers.h"
#include "platform/stop_signals.h"

namespace {


const char* const kUsage =
    "[--out-csv PATH] [--out-xlsx PATH] [--out-db PATH] [--mode partial|all|none] [--compress] "
    "[--select TITLE,...] [--row-limit N] [--workers N (tests only)] FILE...\n"
    "  --out-csv PATH  one CSV file per report, named after it, in the folder PATH when PATH is a folder\n"
    "                  (an existing one, or any path ending in /), else in the folder that holds PATH\n"
    "  --out-xlsx PATH, --out-db PATH  the workbook or database file PATH (never a folder)\n"
    "  --select TITLE,...  only these reports (blanks around a title do not count); a title that matches\n"
    "                      no report of the inputs is an error, and nothing is written";

mml::Json path_list(const std::vector<std::filesystem::path>& paths) {
  mml::Json list = mml::Json::array();
  for (const auto& path : paths) list.push_back(mml::path_to_utf8(path));
  return list;
}

mml::Json phase_json(const mml::PhaseInfo& phase) {
  mml::Json doc = mml::Json::object();
  doc.set("phase", mml::conversion_phase_name(phase.phase));
  doc.set("parse_seconds", phase.parse_seconds);
  doc.set("file_count", phase.file_count);
  doc.set("total_bytes", phase.total_bytes);
  doc.set("report_names", mml::utf8_string_array(phase.report_names));
  doc.set("mml_commands", mml::utf8_string_array(phase.mml_commands));
  doc.set("report_schemas", mml::report_schemas_json(phase.report_schemas));
  return doc;
}

// A summary's members but its lists per input file (write_summaries writes
// those element by element).
mml::Json summary_json(const mml::ConversionSummary& summary) {
  mml::Json doc = mml::Json::object();
  doc.set("output_path", mml::path_to_utf8(summary.output_path));
  doc.set("format", mml::export_format_name(summary.format));
  doc.set("output_files", path_list(summary.output_files));
  doc.set("report_count", summary.report_count);
  doc.set("table_count", summary.table_count);
  doc.set("row_count", summary.row_count);
  doc.set("parse_seconds", summary.parse_seconds);
  doc.set("write_seconds", summary.write_seconds);
  doc.set("total_seconds", summary.total_seconds);
  doc.set("compressed", summary.compressed);
  doc.set("mml_commands", mml::utf8_string_array(summary.mml_commands));
  doc.set("report_names", mml::utf8_string_array(summary.report_names));
  doc.set("report_schemas", mml::report_schemas_json(summary.report_schemas));
  return doc;
}

mml::Json timing_json(const mml::FileParseTiming& timing) {
  mml::Json row = mml::Json::object();
  row.set("txt_file", mml::path_to_utf8(timing.txt_file));
  row.set("parse_seconds", timing.parse_seconds);
  row.set("row_count", timing.row_count);
  return row;
}

// Standard output's text in pieces: what is written goes out every few
// hundred KiB rather than as one string at the end.
class StdoutPieces {
 public:
  std::string& text() { return text_; }
  void flush_if_full() {
    if (text_.size() >= kPiece) flush();
  }
  void flush() {
    mmltool::write_stdout(text_);
    text_.clear();
  }

 private:
  static constexpr std::size_t kPiece = 256 * 1024;
  std::string text_;
};

// A list at `depth` as Json::dump_indented_to writes one, each element made
// and written in turn.
template <class Item, class ToJson>
void write_list(StdoutPieces& out, int depth, const std::vector<Item>& items, ToJson to_json) {
  if (items.empty()) {
    out.text() += "[]";
    return;
  }
  const std::string inner(2 * static_cast<std::size_t>(depth + 1), ' ');
  out.text() += "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out.text() += ",\n";
    out.text() += inner;
    to_json(items[i]).dump_indented_to(out.text(), depth + 1);
    out.flush_if_full();
  }
  out.text() += "\n" + std::string(2 * static_cast<std::size_t>(depth), ' ') + "]";
}

// The summaries as one indented JSON array, the text Json::dump_indented
// gives, written without a document of every input at once: with tens of
// thousands of inputs that document (a value of a hundred bytes and more per
// path and per timing) was the largest thing the tool ever held.
void write_summaries(const std::vector<mml::ConversionSummary>& summaries) {
  StdoutPieces out;
  if (summaries.empty()) {
    out.text() = "[]\n";
    out.flush();
    return;
  }
  const auto path_text = [](const std::filesystem::path& path) { return mml::Json(mml::path_to_utf8(path)); };
  out.text() += "[\n";
  for (std::size_t k = 0; k < summaries.size(); ++k) {
    if (k != 0) out.text() += ",\n";
    out.text() += "  {\n";
    // The members in key order, as an object's are written; the lists per
    // input file go in their places.
    mml::Json::Object members = summary_json(summaries[k]).object_value;
    members.emplace("file_timings", mml::Json());
    members.emplace("input_files", mml::Json());
    bool first = true;
    for (const auto& [key, member] : members) {
      if (!first) out.text() += ",\n";
      first = false;
      out.text() += "    ";
      mml::Json(key).dump_to(out.text());
      out.text() += ": ";
      if (key == "file_timings") {
        write_list(out, 2, summaries[k].file_timings, timing_json);
      } else if (key == "input_files") {
        write_list(out, 2, summaries[k].input_files, path_text);
      } else {
        member.dump_indented_to(out.text(), 2);
      }
    }
    out.text() += "\n  }";
  }
  out.text() += "\n]\n";
  out.flush();
}

// "A, B" names "B" as "A,B" does: a blank after the comma is how a list is
// typed, and no report title begins or ends with one.
std::vector<std::u32string> split_titles(const std::string& list) {
  std::vector<std::u32string> titles;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::u32string title = mml::trim_u32(mml::utf8_to_utf32_strict(
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (!title.empty()) titles.push_back(title);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return titles;
}

// The titles of every report the existing inputs hold, in order of first
// sight; the scan also fills the cache the selection filter answers from.
std::vector<std::u32string> scanned_titles(const std::vector<std::filesystem::path>& files) {
  std::vector<std::u32string> titles;
  std::unordered_set<std::u32string, mml::U32TextHash> seen;
  std::vector<std::filesystem::path> existing;
  for (const auto& file : files) {
    if (std::filesystem::is_regular_file(file)) existing.push_back(file);
  }
  for (const auto& [path, result] : mml::scan_files_by_file(existing, nullptr, mmltool::throw_if_stopped)) {
    for (const std::u32string& title : result.reports) {
      if (seen.insert(title).second) titles.push_back(title);
    }
  }
  return titles;
}

void refuse_unmatched_selection(const std::vector<std::filesystem::path>& files,
                                 const std::vector<std::u32string>& selection, const std::string& selection_text) {
  // An input that is missing or no file fails the conversion with its own
  // error, which says more than an unmatched selection would.
  for (const auto& file : files) {
    if (!std::filesystem::is_regular_file(file)) return;
  }
  const std::vector<std::u32string> titles = scanned_titles(files);
  std::string unmatched;
  std::size_t matched = 0;
  for (const std::u32string& chosen : selection) {
    if (std::find(titles.begin(), titles.end(), chosen) != titles.end()) {
      ++matched;
    } else {
      unmatched += (unmatched.empty() ? "" : ",") + mml::utf32_to_utf8(chosen);
    }
  }
  if (unmatched.empty()) return;
  // A mistyped title beside a right one would leave its report out of a run
  // that looks whole; it is named as a selection that matches nothing is.
  // Shown as a path is: bytes that are no UTF-8 as escapes.
  const std::string named = matched == 0 ? selection_text : unmatched;
  throw std::runtime_error("--select " + mml::path_for_message(std::filesystem::path(named)) +
                           (matched == 0 ? ": matches no report of the inputs; nothing was written"
                                         : ": names no report of the inputs; nothing was written"));
}

int convert_command(const mmltool::Args& args) {
  mml::platform::handle_stop_signals();
  std::vector<std::pair<mml::ExportFormat, std::filesystem::path>> outputs;
  std::vector<std::filesystem::path> files;
  mml::SplitMode mode = mml::SplitMode::partial;
  bool compress = false;
  std::optional<std::vector<std::u32string>> selection;
  std::string selection_text;
  std::int64_t row_limit = mml::kSheetRowLimit;
  int workers = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    // --out-csv, --out-xlsx, --out-db
    const std::optional<mml::ExportFormat> out_format =
        arg.rfind("--out-", 0) == 0 ? mml::parse_export_format(arg.substr(6)) : std::nullopt;
    if (out_format && has_value) {
      outputs.emplace_back(*out_format, mml::utf8_to_path(args[++i]));
    } else if (arg == "--mode" && has_value) {
      // A mode the tool does not know splits as "partial", as it always has.
      mode = mml::parse_split_mode(args[++i]).value_or(mml::SplitMode::partial);
    } else if (arg == "--compress") {
      compress = true;
    } else if (arg == "--select" && has_value) {
      selection_text = args[++i];
      selection = split_titles(selection_text);
    } else if (arg == "--row-limit" && has_value) {
      row_limit = std::stoll(args[++i]);
    } else if (arg == "--workers" && has_value) {
      workers = std::stoi(args[++i]);
    } else if (arg.rfind("--", 0) == 0) {
      throw std::runtime_error(std::string("usage: mmltool convert ") + kUsage);
    } else {
      files.push_back(mml::utf8_to_path(arg));
    }
  }
  mml::set_conversion_worker_limit_for_testing(workers);
  // A selection that names no report of the inputs would write empty
  // outputs and look like success, and one title of it that matches nothing
  // would leave its report out unseen; either is refused before anything is
  // written.
  // An empty one (--select "") still stands for every report.
  if (selection && !selection->empty()) refuse_unmatched_selection(files, *selection, selection_text);

  // The converter makes one call of its callbacks at a time.
  const auto emit = mmltool::write_stderr_line;
  mml::MMLToXlsxConverter converter(
      [&emit](const std::string& line) { emit("LOG " + line); },
      [&emit](double percent, const std::u32string& text) { emit(mmltool::progress_line(percent, text)); },
      row_limit, mode, compress, [&emit](const mml::PhaseInfo& phase) { emit("PHASE " + phase_json(phase).dump()); });
  converter.set_stop_check(mmltool::throw_if_stopped);
  // An output refused for its name is refused before the inputs are read.
  if (!outputs.empty() && !files.empty()) converter.refuse_unusable_outputs(files, outputs);

  // Without --select every title the scan finds is chosen, as a user who
  // ticks every report would; the scan also fills the cache that the
  // selection filter answers from.
  if (!selection) selection = scanned_titles(files);

  const std::vector<mml::ConversionSummary> summaries = converter.convert_files_multi(files, outputs, selection);
  write_summaries(summaries);
  return 0;
}

MML_TOOL_COMMAND("convert", kUsage, convert_command);

}  // namespace
