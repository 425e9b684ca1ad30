// Task error reports and the repair of log text.
#include "app/tasks/error_report.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "cloud/cloud_files.h"
#include "conversion/output_naming.h"
#include "engine/export_format.h"
#include "engine/parse_temp_folder.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"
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

constexpr char32_t kEllipsis = U'\u2026';

// A path in a cause starts with "/" at the start of the text or after a
// blank, an opening bracket or quote, a colon or "=".
bool path_starts_at(std::u32string_view text, std::size_t at) {
  if (text[at] != U'/') return false;
  if (at == 0) return true;
  const char32_t before = text[at - 1];
  return before == U' ' || before == U'\t' || before == U'[' || before == U'(' || before == U'"' ||
         before == U'\'' || before == U'\u201C' || before == U'\uFF1A' || before == U':' || before == U'=';
}

// It runs to ": " (what follows is the reason, "<what>: <path>: <reason>"),
// a closing bracket or quote that ends a word (a folder may be named "[1]"),
// or the end of the text.
std::size_t path_end(std::u32string_view text, std::size_t from) {
  const std::u32string_view word_ends = U" \t:,.;)\uFF0C\u3002\uFF1A";
  for (std::size_t i = from; i < text.size(); ++i) {
    const char32_t c = text[i];
    const bool closing = c == U']' || c == U'"' || c == U'\'' || c == U'\u201D';
    if (closing && (i + 1 == text.size() || word_ends.find(text[i + 1]) != std::u32string_view::npos)) return i;
    if (c == U':' && i + 1 < text.size() && text[i + 1] == U' ') return i;
  }
  return text.size();
}

// Outputs are written inside a parse folder made in the output's own folder
// and renamed into place, so a failure may name that folder: the staged copy
// "<folder>/mml_parse_…/outputs/<name>" is the output the user chose,
// "<folder>/<name>", and anything else in a parse folder is "<folder>".
std::u32string user_destination(std::u32string_view path) {
  std::vector<std::u32string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find(U'/', start);
    parts.push_back(path.substr(start, slash == std::u32string_view::npos ? std::u32string_view::npos : slash - start));
    if (slash == std::u32string_view::npos) break;
    start = slash + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!is_parse_temp_folder_name(utf32_to_utf8(parts[i]))) continue;
    std::vector<std::u32string_view> kept(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i));
    if (i + 2 < parts.size() && parts[i + 1] == U"outputs") {
      kept.insert(kept.end(), parts.begin() + static_cast<std::ptrdiff_t>(i + 2), parts.end());
    }
    std::u32string destination;
    for (std::size_t j = 0; j < kept.size(); ++j) {
      if (j > 0) destination += U'/';
      destination += kept[j];
    }
    return destination.empty() ? std::u32string(U"/") : destination;
  }
  return std::u32string(path);
}

// A control character as a visible escape: a file name may hold line
// breaks, which would end the cause's line in the middle of its path, or a
// direction mark or override, which would show the path's end and the
// reason after it in another order than they have.
bool is_control(char32_t c) {
  const bool bidi_control = c == U'\u061C' || c == U'\u200E' || c == U'\u200F' || (c >= U'\u202A' && c <= U'\u202E') ||
                            (c >= U'\u2066' && c <= U'\u2069');
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'\u2028' || c == U'\u2029' || bidi_control;
}

std::u32string with_visible_controls(std::u32string_view text) {
  std::u32string shown;
  for (const char32_t c : text) {
    if (!is_control(c)) {
      shown += c;
      continue;
    }
    char escape[8];
    if (c == U'\n' || c == U'\r' || c == U'\t') {
      std::snprintf(escape, sizeof escape, "\\%c", c == U'\n' ? 'n' : c == U'\r' ? 'r' : 't');
    } else {
      std::snprintf(escape, sizeof escape, c < 0x100 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(c));
    }
    for (const char* e = escape; *e; ++e) shown += static_cast<char32_t>(*e);
  }
  return shown;
}

// First and last characters with an ellipsis between: a path's folder and
// the end of its file name stay readable. A folder that leaves the name
// room stays whole and only the name gives way, so the path still names the
// folder the user chose however deep it lies.
std::u32string shortened_in_the_middle(std::u32string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  constexpr std::size_t kLeastOfName = 24;
  const std::size_t slash = text.rfind(U'/');
  if (slash != std::u32string::npos && slash + 1 + kLeastOfName <= limit) {
    const std::size_t room = limit - slash - 1;
    const std::size_t tail = room * 3 / 5;
    const std::size_t head = room - tail - 1;
    return text.substr(0, slash + 1 + head) + kEllipsis + text.substr(text.size() - tail);
  }
  const std::size_t tail = limit * 3 / 5;
  const std::size_t head = limit - tail - 1;
  return text.substr(0, head) + kEllipsis + text.substr(text.size() - tail);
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

std::string failure_cause_line(const std::string& cause) {
  // The line must stay short enough to read in a dialog; what it may never
  // lose is its end, the system's reason. Paths are what grows without
  // bound, so they give way first.
  constexpr std::size_t kPathChars = 160;
  constexpr std::size_t kCauseChars = 300;
  const std::u32string text = utf8_to_utf32(cause);
  std::u32string shown;
  for (std::size_t i = 0; i < text.size();) {
    if (!path_starts_at(text, i)) {
      shown += text[i++];
      continue;
    }
    const std::size_t end = path_end(text, i);
    shown += shortened_in_the_middle(
        with_visible_controls(user_destination(std::u32string_view(text).substr(i, end - i))), kPathChars);
    i = end;
  }
  shown.resize(std::min(shown.find_first_of(U"\r\n"), shown.size()));
  if (shown.size() > kCauseChars) {
    // The reason after the last ": " stays whole while it is short; the text
    // before it is cut at its end. A line without one is cut at its end.
    const std::size_t reason = shown.rfind(U": ");
    if (reason != std::u32string::npos && shown.size() - reason <= kCauseChars / 2) {
      shown = shown.substr(0, kCauseChars - (shown.size() - reason)) + kEllipsis + shown.substr(reason);
    } else {
      shown.resize(kCauseChars);
      shown += kEllipsis;
    }
  }
  return utf32_to_utf8(shown);
}

std::string task_failure_dialog_text(const std::string& failure_text, const std::optional<fs::path>& report) {
  // The cause may span lines where a path holds line breaks; the worker's
  // report line is not part of it.
  const std::string cause = failure_text.substr(0, failure_text.rfind("\n[LocalLog] "));
  std::string text = report ? "任务失败，详细信息已经写入日志。" : "任务失败。";
  // A run that failed after some outputs were put in place names them on a
  // line of its own, which the cause line leaves out.
  const std::size_t finished = cause.rfind(std::string("\n") + kFinishedOutputsLead);
  const std::string own_cause = repair_utf8_text(trim_space_tab_newline(cause.substr(0, finished)));
  if (const std::optional<ChineseFileFailure> chinese = chinese_file_failure(own_cause)) {
    // A common failure is said in Chinese with its path on a line of its
    // own, so the label breaks it only when it is wider than the dialog.
    text += "\n原因：" + chinese->lead + std::string(chinese->reason) + "：\n" + failure_cause_line(chinese->path);
  } else if (const std::string shown_cause = failure_cause_line(own_cause); !shown_cause.empty()) {
    text += "\n原因：" + shown_cause;
  }
  if (finished != std::string::npos) text += "\n" + failure_cause_line(cause.substr(finished + 1));
  if (report) text += "\n日志文件：" + path_display_text(*report);
  return text;
}

std::string repair_utf8_text(const std::string& text) {
  if (text.empty() || is_well_formed_utf8(text)) return text;
  std::string repaired = gbk_to_utf8(text);
  return repaired.empty() ? text : repaired;
}

}  // namespace mml::app
