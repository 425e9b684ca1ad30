// The task controller as an object and the window's running state: the
// switch between idle and running, the 120 ms easing of the progress bar
// with its estimate on the notice bar, and the error report of a failed task.
#include "app/window/task_controller.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include "app/window/main_window.h"
#include "app/window/window_services.h"
#include "app/window/window_view.h"
#include "foundation/time_helpers.h"
#include "ui/qt_text.h"
#include "ui/scrollable_check_group.h"
#include "ui/taskbar_water_progress.h"

namespace mml::app {

using ui::qstring_to_utf8;

namespace fs = std::filesystem;

TaskController::TaskController(MainWindow& window, WindowView& view, WindowServices& services,
                               std::shared_ptr<EventChannel> events)
    : window(window), view(view), widgets(view.widgets()), services(services), events(std::move(events)) {}

void TaskController::set_task_running(bool running, const QString& status, bool indeterminate) {
  if (widgets.status_label) widgets.status_label->setText(status);
  view.set_busy_widgets_enabled(!running);
  if (!running) {
    view.refresh_result_name();
    if (widgets.progress_bar) widgets.progress_bar->setRange(0, 100);
    if (progress_timer) progress_timer->stop();
    progress.reset_idle();
    if (widgets.progress_bar) widgets.progress_bar->setValue(0);
    return;
  }
  if (indeterminate) {
    if (progress_timer) progress_timer->stop();
    if (widgets.progress_bar) widgets.progress_bar->setRange(0, 0);
    return;
  }
  if (widgets.progress_bar) widgets.progress_bar->setRange(0, 100);
  progress.start_running(steady_now_ns());
  if (widgets.progress_bar) widgets.progress_bar->setValue(1);
  if (!progress_timer) {
    progress_timer = new QTimer(this);
    connect(progress_timer, &QTimer::timeout, this, [this] { smooth_progress(); });
  }
  progress_timer->start(120);
}

void TaskController::smooth_progress() {
  const ProgressEstimate::SmoothStep step = progress.smooth_progress(steady_now_ns());
  if (widgets.progress_bar && widgets.progress_bar->value() != step.bar_value) widgets.progress_bar->setValue(step.bar_value);
  if (widgets.taskbar_progress) widgets.taskbar_progress->set_progress(step.bar_value);
  if (step.notice_text) view.set_notice_text(QString::fromStdString(*step.notice_text));
}

void TaskController::update_estimate_display(double blend) {
  if (auto text = progress.update_estimate_display(blend, steady_now_ns())) {
    view.set_notice_text(QString::fromStdString(*text));
  }
}

ErrorReportSnapshot TaskController::error_report_snapshot() const {
  ErrorReportSnapshot s;
  s.input_dir_text = widgets.input_dir_edit ? qstring_to_utf8(widgets.input_dir_edit->text()) : std::string();
  s.output_dir_text = widgets.output_dir_edit ? qstring_to_utf8(widgets.output_dir_edit->text()) : std::string();
  s.result_name_text = widgets.result_name_edit ? qstring_to_utf8(widgets.result_name_edit->text()) : std::string();
  s.split_mode = view.chosen_split_mode();
  s.compress_choice = view.chosen_compression();
  s.formats = export_format_names(view.ticked_formats());
  s.selected_txt_files = view.ticked_labels(widgets.txt_group);
  s.selected_reports = view.ticked_labels(widgets.report_group);
  s.planned_outputs = planned_outputs;
  s.application_dir = fs::path(qstring_to_utf8(QCoreApplication::applicationDirPath()));
  return s;
}

std::optional<fs::path> TaskController::write_error_report(const std::string& failure_text) {
  return mml::app::write_error_report(error_report_snapshot(), failure_text);
}

}  // namespace mml::app
