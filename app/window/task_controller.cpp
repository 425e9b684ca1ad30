// The task controller as an object and the window's running state: the
// switch between idle and running, the 120 ms easing of the progress bar
// with its estimate on the notice bar, and the error report of a failed task.
#include "app/window/task_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include "app/usage/path_redaction.h"
#include "app/window/main_window.h"
#include "app/window/window_services.h"
#include "app/window/window_view.h"
#include "foundation/time_helpers.h"
#include "ui/qt_text.h"

namespace mml::app {

using ui::qstring_to_utf8;

namespace fs = std::filesystem;

// The window, the view and the services are held by reference and must outlive the controller. The
// events parameter is empty after the move; the member of the same name is the one to use.
TaskController::TaskController(MainWindow& window, WindowView& view, WindowServices& services,
                               std::shared_ptr<EventChannel> events)
    : window(window), view(view), services(services), events(std::move(events)) {}

// Going idle stops the easing and resets the estimate. An indeterminate run stops the easing but
// leaves the estimate untouched, and a determinate one starts both afresh.
void TaskController::set_task_running(bool running, const QString& status, bool indeterminate) {
  view.set_task_running(running, status, indeterminate);
  if (!running) {
    if (progress_timer) progress_timer->stop();
    progress.reset_idle();
    return;
  }
  if (indeterminate) {
    if (progress_timer) progress_timer->stop();
    return;
  }
  progress.start_running(work_now_ns());
  // Created and connected once, then reused; a new connection per run would call smooth_progress()
  // several times on each tick.
  if (!progress_timer) {
    progress_timer = new QTimer(this);
    connect(progress_timer, &QTimer::timeout, this, [this] { smooth_progress(); });
  }
  progress_timer->start(120);
}

void TaskController::smooth_progress() {
  const ProgressEstimate::SmoothStep step = progress.smooth_progress(work_now_ns());
  view.show_progress(step.bar_value);
  view.set_taskbar_progress(step.bar_value);
  // No text means the notice stays as it is, not that it is cleared.
  if (step.notice_text) view.set_notice_text(QString::fromStdString(*step.notice_text));
}

void TaskController::update_estimate_display(double blend) {
  if (auto text = progress.update_estimate_display(blend, work_now_ns())) {
    view.set_notice_text(QString::fromStdString(*text));
  }
}

ErrorReportSnapshot TaskController::error_report_snapshot() const {
  ErrorReportSnapshot s = view.choices_snapshot();
  s.planned_outputs = planned_outputs;
  s.application_dir = fs::path(qstring_to_utf8(QCoreApplication::applicationDirPath()));
  return s;
}

std::optional<fs::path> TaskController::write_error_report(const std::string& failure_text) {
  // The qualified name reaches the free function; without it the lookup would stop at this member.
  return mml::app::write_error_report(error_report_snapshot(), failure_text);
}

void TaskController::report_client_log(const std::string& text, const std::string& diagnostic_code,
                                       const std::optional<fs::path>& report) {
  const ErrorReportSnapshot s = error_report_snapshot();
  // The snapshot does not know the report just written, so it is added separately. With two
  // planned outputs and a report the list holds 5 + 2 + 1 = 8 paths.
  std::vector<std::string> known{s.input_dir_text, s.output_dir_text, s.application_dir.string(),
                                 qstring_to_utf8(QDir::homePath()), qstring_to_utf8(QDir::tempPath())};
  known.insert(known.end(), s.planned_outputs.begin(), s.planned_outputs.end());
  if (report) known.push_back(report->string());
  services.report_client_log(redact_paths(text, known), 1, diagnostic_code);
}

}  // namespace mml::app
