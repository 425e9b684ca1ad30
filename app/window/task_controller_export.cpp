// The export command: the user's choices checked in a fixed order, the
// planned outputs, the overwrite question, the time estimate and the start of
// the conversion worker.
#include "app/window/task_controller.h"

#include <cmath>

#include "app/tasks/task_workers.h"
#include "app/window/main_window.h"
#include "app/window/window_services.h"
#include "app/window/window_view.h"
#include "cloud/cloud_client.h"
#include "conversion/output_naming.h"
#include "foundation/encoding.h"
#include "foundation/rounding.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "platform/file_io.h"
#include "ui/qt_text.h"
#include "ui/themed_dialog.h"

namespace mml::app {

using ui::ask_confirmation;
using ui::show_warning_message;

namespace fs = std::filesystem;

namespace {

// Takes an export from button press to running worker. Each early step can end it: the shared gate
// for starting a task, the checks on the choices, the overwrite question. The choices are read
// from the window once into a struct and then moved into the worker's job. The planned paths are
// worked out before the overwrite question, and the same list goes to the worker, so what the user
// confirms is what the job is given. The estimate has to be loaded before the notice and the job
// are built, because both read their figures from the shared progress state.
std::string whole(double x) { return std::to_string(round_half_up(x)); }

// The log line that explains the estimate of an export.
std::string estimate_log_line(const ParseTimeEstimate& e) {
  // The bracketed list per format is built first and left out altogether when the estimate names
  // no format, so the line never shows an empty pair of brackets.
  std::vector<std::string> format_parts;
  for (const auto& [format, seconds] : e.write_seconds_by_format) {
    format_parts.push_back(to_upper_ascii(format) + " 约 " + whole(seconds) + " 秒");
  }
  const std::string by_format = format_parts.empty() ? "" : "（" + join(format_parts, "，") + "）";
  // The total is rounded after adding, not added from the rounded parts, so the figures shown may
  // differ slightly: three parts of 1.4 seconds each show as 1, while their sum of 4.2 shows as 4.
  return "按云服务器单位耗时预估本次导出约需 " + whole(e.parse_seconds + e.write_seconds + e.fixed_seconds) +
         " 秒（解析约 " + whole(e.parse_seconds) + " 秒 + 写入约 " + whole(e.write_seconds) + " 秒" + by_format +
         " + 固定开销约 " + whole(e.fixed_seconds) + " 秒，进度条：解析结束 " + whole(e.parse_end_percent) +
         "%、写入结束 " + whole(e.write_end_percent) + "%，数据来源：" + estimate_source_label(e.source) + "）。";
}

}  // namespace

// The choices of an export as the window shows them when the button is pressed.
struct TaskController::ExportChoices {
  std::string out_text;
  SplitMode mode = SplitMode::partial;
  std::vector<ExportFormat> formats;
  bool compress = false;
  // The ticked files as text; the worker makes them paths again. A copy of
  // each path here held the window for a noticeable time with tens of
  // thousands of files.
  std::vector<fs::path::string_type> files;
  std::vector<std::u32string> reports;
};

// Nothing is marked as running until the last two calls, so a return before them needs no
// clean-up. Planning has already refreshed the name field and the planned outputs by then, and
// those changes stay when the user declines to overwrite.
void TaskController::start_conversion() {
  if (!may_start_task()) return;
  ExportChoices choices = read_export_choices();
  if (!accept_export_choices(choices)) return;
  const PlannedOutputs outputs = plan_outputs(choices);
  if (!confirm_overwrite(outputs)) return;
  // Taken before the choices are moved away, since both the estimate and the job need the names.
  const std::vector<std::string> format_names = export_format_names(choices.formats);
  load_estimate(choices.files.size(), format_names);
  show_export_starting(choices.files.size());
  start_conversion_worker(std::move(choices), outputs, format_names);
}

TaskController::ExportChoices TaskController::read_export_choices() const {
  ExportChoices choices;
  choices.out_text = view.output_dir_text();
  choices.mode = view.chosen_split_mode();
  choices.formats = view.ticked_formats();
  choices.compress = view.chosen_compression();
  choices.files = view.ticked_txt_file_texts();
  // The labels come from the view as UTF-8 and are held as UTF-32, the form the job takes them in.
  for (const std::string& label : view.ticked_report_labels()) {
    choices.reports.push_back(utf8_to_utf32(label));
  }
  return choices;
}

// Reports only the first failed check, one warning per press. The scan comes first, because
// without scanned files there is nothing to tick and the later messages would mislead.
bool TaskController::accept_export_choices(const ExportChoices& choices) {
  auto refuse = [this](const char* message) {
    show_warning_message(&window, QString::fromUtf8(message));
    return false;
  };
  if (view.scanned_txt_files().empty()) return refuse("请先扫描可解析文件后再进行导出操作。");
  if (choices.files.empty()) return refuse("请至少勾选一个 TXT 文件。");
  if (choices.reports.empty()) return refuse("请至少勾选一种导出数据。");
  if (choices.out_text.empty()) return refuse("请选择输出目录。");
  // Puts the folder back into its field in display form. This happens before the format check, so
  // the field is rewritten even when that check then refuses the export. The choices keep the text
  // as it was read.
  view.set_output_dir_text(path_display_text(fs::path(choices.out_text)));
  if (choices.formats.empty()) return refuse("请至少勾选一种导出格式。");
  return true;
}

TaskController::PlannedOutputs TaskController::plan_outputs(const ExportChoices& choices) {
  // Must run before the loop, which builds the file names from the name field.
  view.refresh_result_name();
  const fs::path out(choices.out_text);
  PlannedOutputs outputs;
  for (const ExportFormat format : choices.formats) {
    // CSV gets a fixed placeholder name in the output folder, while the other formats derive their
    // file name from the name field. The field is not changed until after the loop, so all of them
    // start from the same name.
    outputs.emplace_back(format, format == ExportFormat::csv
                                     ? out / kCsvPlaceholderFileName
                                     : out / output_file_name_for_format(view.result_name_text(), format));
  }
  // Replaces the list of the previous export instead of adding to it.
  planned_outputs.clear();
  for (const auto& [format, path] : outputs) planned_outputs.push_back(path_display_text(path));
  const ExportFormat primary = WindowView::primary_format(choices.formats);
  // Sets the name field to the base name of the primary format's planned file. With CSV as the
  // primary format the field is left alone, as the placeholder's stem is not a name the user
  // chose.
  if (primary != ExportFormat::csv) {
    for (const auto& [format, path] : outputs) {
      if (format != primary) continue;
      view.set_result_name_text(result_base_name(file_name_for_display(path.stem())));
      break;
    }
  }
  return outputs;
}

// Asks a single question that lists all the targets already there, and asks nothing when there are
// none. A false result means the user declined.
bool TaskController::confirm_overwrite(const PlannedOutputs& outputs) {
  std::vector<std::string> existing_names;
  for (const auto& [format, path] : outputs) {
    if (output_target_exists(path, format)) existing_names.push_back(file_name_for_display(path));
  }
  const std::string existing = join(existing_names, "、");
  return existing.empty() ||
         ask_confirmation(&window, QString::fromStdString(existing + " 已存在，是否覆盖相关输出？"));
}

// Clears the log before anything is posted, so the estimate or its failure appears in the new
// export's log. The progress state is reset before the request, so it is ready when the answer is
// handed over.
void TaskController::load_estimate(std::size_t file_count, const std::vector<std::string>& format_names) {
  view.clear_log();
  progress.reset_estimate(static_cast<int>(file_count));
  // The sizes the scan found: reading each file's size again here held the
  // window for a noticeable time with tens of thousands of files.
  const std::int64_t bytes = view.ticked_txt_bytes();
  ParseTimeEstimate estimate;
  try {
    estimate = services.cloud_client().estimate_parse_time(bytes, format_names, static_cast<int>(file_count));
  } catch (const std::exception&) {
    // The export runs on the default bands without an estimate, as the
    // integration channel's does; the log says why none is shown.
    estimate = ParseTimeEstimate();
    events->post_caught_error("导出耗时预估失败：", "parse_estimate_error");
  }
  // The explaining line is posted only when the progress state accepts the estimate.
  if (progress.take_estimate(estimate)) events->post_log(estimate_log_line(estimate), 0, "");
}

void TaskController::show_export_starting(std::size_t file_count) {
  std::string eta;
  // Without a parse or write estimate the notice gives the file count alone and promises no
  // duration.
  if (progress.has_parse_or_write_estimate()) {
    eta = "，预计耗时约 " + format_duration_text(progress.estimate_seconds());
  }
  view.set_notice_text(QString::fromStdString("准备解析 " + std::to_string(file_count) + " 个文件" + eta + " ..."));
  set_task_running(true, QString::fromUtf8("准备开始导出..."), false);
  view.start_taskbar_progress();
}

void TaskController::start_conversion_worker(ExportChoices choices, const PlannedOutputs& outputs,
                                             const std::vector<std::string>& format_names) {
  const std::int64_t started = steady_now_ns();
  // Set before the worker starts, so a second scan or export command is turned away from here on.
  busy = true;
  services.report_client_status(conversion_phase_name(ConversionPhase::parsing));

  // The bands and the expected work are copied into the job here, so the worker needs no access to
  // the controller's progress state. The file list starts empty and is filled on the worker's
  // thread.
  ConversionJob job{events, {}, std::move(choices.reports), outputs, format_names, choices.mode, choices.compress,
                    started, progress.parse_band_end(), progress.write_band_end(), error_report_snapshot(),
                    std::make_shared<const EventChannel::TaskMark>(events), services.shared_cloud_client(),
                    progress.expected_work()};
  // Copied out first because the job is moved into the closure in the same call that passes the
  // snapshot.
  ErrorReportSnapshot snapshot = job.report_snapshot;
  start_detached_worker(
      [job = std::move(job), files = std::move(choices.files)]() mutable {
        // Building the paths here moves that cost off the window's thread. The lambda is mutable
        // because it fills the captured job and then moves it on.
        job.txt_files.assign(files.begin(), files.end());
        conversion_worker(std::move(job));
      },
      *events, "conversion failed: ", snapshot);
}

}  // namespace mml::app
