// The scan command: the update gate and the refusal while a task runs, the
// input folder checked, the window put into its scanning state and the scan
// worker started.
#include "app/window/task_controller.h"

#include <QTimer>

#include "app/tasks/task_workers.h"
#include "app/window/main_window.h"
#include "app/window/window_services.h"
#include "app/window/window_view.h"
#include "conversion/output_naming.h"
#include "foundation/time_helpers.h"
#include "ui/qt_text.h"
#include "ui/themed_dialog.h"

namespace mml::app {

using ui::show_info_message;
using ui::show_warning_message;

namespace fs = std::filesystem;

// Guards both commands and starts the scan. The update gate is asked before the busy flag, and
// each refusal shows its own message. A scan clears the old results only once an input folder is
// given, then sets the shared busy flag and hands the folder to a detached worker that reports
// through the event channel.
bool TaskController::may_start_task() {
  if (!services.check_update_gate()) return false;
  if (!busy) return true;
  show_info_message(&window, QString::fromUtf8("当前已有任务正在运行，请等待完成。"));
  return false;
}

void TaskController::start_scan() {
  if (!may_start_task()) return;
  const std::string text = view.input_dir_text();
  if (text.empty()) {
    show_warning_message(&window, QString::fromUtf8("请选择输入目录后再进行操作。"));
    return;
  }
  const fs::path folder(text);
  view.set_input_dir_text(path_display_text(folder));

  view.clear_log();
  view.clear_lists();
  // Follows the rewrite of the input folder field, so the output folder is derived with the new
  // input in place.
  view.derive_output_dir();

  view.show_status(QString::fromUtf8("正在扫描可解析文件，请稍候..."));
  view.set_busy_widgets_enabled(false);
  // Stopped before the busy display is switched on, so a timer left from an earlier task cannot
  // keep driving the bar.
  if (progress_timer) progress_timer->stop();
  view.show_progress_busy();
  view.set_notice_text(QString::fromUtf8("正在扫描文件..."));
  view.start_taskbar_progress();

  busy = true;
  scan_started_ns = steady_now_ns();
  scan_running = true;
  // Uses the same start time as the scan itself, so the easing and the elapsed time agree.
  scan_easing.start(scan_started_ns);
  services.report_client_status("scanning");

  ScanJob job{events, folder, error_report_snapshot()};
  // Copied before the job is moved into the closure.
  ErrorReportSnapshot snapshot = job.report_snapshot;
  start_detached_worker([job = std::move(job)]() mutable { scan_worker(std::move(job)); }, *events, "scan failed: ",
                        snapshot);
}

}  // namespace mml::app
