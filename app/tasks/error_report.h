// Task error report: when a scan or an export fails, a plain-text report of
// the window's settings and selections and the failure text is written next
// to the user's data (the output folder, else the input folder, else the
// application's folder), "parser_error_YYYYMMDD_HHMMSS.log".
//
// The report shows the values as they stood when the task started: workers
// write it from their own thread, so they carry an ErrorReportSnapshot taken
// on the GUI thread instead of reading widgets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/split_mode.h"

namespace mml::app {

struct ErrorReportSnapshot {
  std::string input_dir_text;    // the folder fields and the result name, UTF-8 as typed
  std::string output_dir_text;
  std::string result_name_text;
  SplitMode split_mode = SplitMode::partial;
  bool compress_output = false;
  std::vector<std::string> formats;               // ticked, in "xlsx", "csv", "db" order
  std::vector<std::string> selected_txt_files;    // labels of the ticked TXT rows
  std::vector<std::string> selected_reports;      // labels of the ticked report rows
  std::vector<std::string> planned_outputs;       // display paths
  std::filesystem::path application_dir;
};

// "parser_error_" + local time as %Y%m%d_%H%M%S + ".log".
std::string error_report_file_name(std::int64_t epoch_seconds);

// The whole report, lines ending in LF.
std::string error_report_text(const ErrorReportSnapshot& snapshot, const std::string& failure_text,
                              const std::string& generated_at);

// Output folder, input folder (each the folder itself when it exists, else
// its parent), then the application's folder; equal folders once.
std::vector<std::filesystem::path> error_report_folders(const ErrorReportSnapshot& snapshot);

// Writes the report into the first folder that takes it whole: a folder where
// the file cannot be created, written or closed (a full disk) loses the
// partial file and the next folder is tried. The path written, or nothing.
std::optional<std::filesystem::path> write_error_report(const ErrorReportSnapshot& snapshot,
                                                        const std::string& failure_text);

// The cause as the failure dialog shows it, on one line: a path inside it
// that names the staging of an output (a parse folder, "mml_parse_…") names
// the output the user chose instead, line breaks and other control
// characters inside a path are shown as escapes ("\n", "\x1B"), a path
// longer than 160 characters is shortened in the middle (within its file name
// when its folder leaves room), the text ends at its
// first line break outside a path, and a line still longer than 300
// characters is cut before its reason (what follows the last ": ") or,
// without one, at its end. The report and the log keep the whole text.
std::string failure_cause_line(const std::string& cause);

// What the failure dialog says: "任务失败，详细信息已经写入日志。" when a report
// was written, else "任务失败。"; then the cause of the failure text (up to the
// line naming the worker's report, as failure_cause_line shows it; a common
// file-system failure in Chinese, chinese_failure_text, with its path on the
// next line), the line
// naming the outputs a failed run had put in place (kFinishedOutputsLead,
// conversion/output_naming.h) when it has one, and the report's full path, so that the report can be found while the log pane
// stays hidden. Without a report the path line is left out.
std::string task_failure_dialog_text(const std::string& failure_text,
                                     const std::optional<std::filesystem::path>& report);

// A log line as UTF-8: well-formed UTF-8 unchanged, anything else read as
// GB18030 (what other programs on a Chinese system write).
std::string repair_utf8_text(const std::string& text);

}  // namespace mml::app
