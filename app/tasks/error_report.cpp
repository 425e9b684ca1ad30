// Task error reports and the repair of log text.
#include "app/tasks/error_report.h"

#include <ctime>
#include <system_error>

#include "cloud/cloud_files.h"
#include "conversion/output_naming.h"
#include "engine/export_format.h"
#include "foundation/encoding.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "platform/file_io.h"
#include "platform/local_time.h"

namespace mml::app {

namespace fs = std::filesystem;

namespace {

// A field's text as a path in display form; never throws.
std::string field_display_text(const std::string& field_text) {
  return path_display_text(fs::path(trim_space_tab_newline(field_text)));
}

std::string trim_trailing_line_space(std::string text) {
  while (!text.empty()) {
    const char c = text.back();
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') break;
    text.pop_back();
  }
  return text;
}

void append_list(std::string& text, const char* heading, const std::vector<std::string>& items) {
  text += heading;
  text += "\n";
  for (const auto& item : items) text += "- " + item + "\n";
}

// Separators repeated or trailing do not make another folder.
std::string folder_key(const fs::path& folder) {
  std::string key = folder.lexically_normal().native();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

void add_folder(std::vector<fs::path>& folders, const fs::path& folder) {
  if (folder.empty()) return;  // a relative bare name has no parent to write into
  for (const auto& known : folders) {
    if (folder_key(known) == folder_key(folder)) return;
  }
  folders.push_back(folder);
}

bool write_whole_file(const fs::path& path, const std::string& text) {
  platform::FileHandle file = platform::FileHandle::create_for_writing(path);
  if (!file.valid()) return false;
  const bool written = file.write_all(text.data(), text.size());
  const bool closed = file.close();
  if (written && closed) return true;
  std::error_code ec;
  fs::remove(path, ec);
  return false;
}

}  // namespace

std::string error_report_file_name(std::int64_t epoch_seconds) {
  std::tm fields{};
  char stamp[32] = "00000000_000000";
  if (platform::local_breakdown(epoch_seconds, fields)) std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &fields);
  return std::string("parser_error_") + stamp + ".log";
}

std::string error_report_text(const ErrorReportSnapshot& snapshot, const std::string& failure_text,
                              const std::string& generated_at) {
  std::string text;
  text += "App: Tabrix\n";
  text += "GeneratedAt: " + generated_at + "\n";
  text += "InputDir: " + field_display_text(snapshot.input_dir_text) + "\n";
  text += "OutputDir: " + field_display_text(snapshot.output_dir_text) + "\n";
  text += "OutputNameField: " + trim_space_tab_newline(snapshot.result_name_text) + "\n";
  text += "SplitMode: " + split_mode_name(snapshot.split_mode) + "\n";
  text += "FileCompression: " + compression_choice_name(snapshot.compress_output) + "\n";
  text += "OutputFormats: " + join(snapshot.formats, ", ") + "\n";
  text += "SelectedTxtCount: " + std::to_string(snapshot.selected_txt_files.size()) + "\n";
  text += "SelectedReportCount: " + std::to_string(snapshot.selected_reports.size()) + "\n";
  text += "\n";
  append_list(text, "PlannedOutputs:", snapshot.planned_outputs);
  text += "\n";
  append_list(text, "SelectedTxtFiles:", snapshot.selected_txt_files);
  text += "\n";
  append_list(text, "SelectedReports:", snapshot.selected_reports);
  text += "\n";
  text += "Traceback:\n";
  text += trim_trailing_line_space(failure_text) + "\n";
  text += "\n";
  return text;
}

std::vector<fs::path> error_report_folders(const ErrorReportSnapshot& snapshot) {
  std::vector<fs::path> folders;
  for (const std::string* field : {&snapshot.output_dir_text, &snapshot.input_dir_text}) {
    const std::string text = trim_space_tab_newline(*field);
    if (text.empty()) continue;
    const fs::path candidate(text);
    std::error_code ec;
    add_folder(folders, fs::is_directory(candidate, ec) ? candidate : candidate.parent_path());
  }
  add_folder(folders, snapshot.application_dir);
  return folders;
}

std::optional<fs::path> write_error_report(const ErrorReportSnapshot& snapshot, const std::string& failure_text) {
  const std::string name = error_report_file_name(static_cast<std::int64_t>(std::time(nullptr)));
  const std::string text = error_report_text(snapshot, failure_text, now_local_iso8601());
  for (const auto& folder : error_report_folders(snapshot)) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path path = folder / name;
    if (write_whole_file(path, text)) return path;
  }
  return std::nullopt;
}

std::string task_failure_dialog_text(const std::string& failure_text, const std::optional<fs::path>& report) {
  // A cause many lines long (a traceback) or one enormous line would push
  // the dialog's button off the screen; its whole text is in the report.
  constexpr std::size_t kCauseChars = 300;
  std::string cause = failure_text.substr(0, failure_text.find('\n'));
  if (!cause.empty() && cause.back() == '\r') cause.pop_back();
  std::u32string cause_chars = utf8_to_utf32(repair_utf8_text(trim_space_tab_newline(cause)));
  if (cause_chars.size() > kCauseChars) {
    cause_chars.resize(kCauseChars);
    cause_chars += U'\u2026';
  }
  std::string text = "任务失败，详细信息已经写入日志。";
  if (!cause_chars.empty()) text += "\n原因：" + utf32_to_utf8(cause_chars);
  if (report) text += "\n日志文件：" + path_display_text(*report);
  return text;
}

std::string repair_utf8_text(const std::string& text) {
  if (text.empty() || is_well_formed_utf8(text)) return text;
  std::string repaired = gbk_to_utf8(text);
  return repaired.empty() ? text : repaired;
}

}  // namespace mml::app
