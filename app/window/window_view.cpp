// The view as an object: the decorations started after the layout, the
// window frame's caption, the notice bar's texts and the update notice, the
// widgets a running task disables, and the scan result the lists are built
// from.
#include "app/window/window_view.h"

#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include "app/tasks/task_workers.h"
#include "app/window/window_frame.h"
#include "ui/caption_bar.h"
#include "ui/marquee_bar.h"
#include "ui/taskbar_water_progress.h"

namespace mml::app {

using ui::TaskbarWaterProgress;

void ClickableLabel::mousePressEvent(QMouseEvent* event) {
  if (on_click) on_click();
  QLabel::mousePressEvent(event);
}

WindowView::WindowView(QMainWindow* window) : window(window) {}

void WindowView::start_decorations(const std::shared_ptr<EventChannel>& events) {
  taskbar_progress = new TaskbarWaterProgress(window, window);
  taskbar_progress->log = [channel = events](const std::string& line) { channel->post_log(line, 0, ""); };
  apply_skin_icons();

  logo_timer = new QTimer(this);
  logo_timer->setInterval(100);
  connect(logo_timer, &QTimer::timeout, this, [this] { advance_logo_animation(); });
  logo_timer->start();
}

FrameEventFilter* WindowView::make_frame_filter() { return new FrameEventFilter(window, caption_bar); }

void WindowView::refresh_maximize_button() {
  if (caption_bar) caption_bar->refresh_maximize_button();
}

void WindowView::set_busy_widgets_enabled(bool enabled) {
  if (scan_button) scan_button->setEnabled(enabled);
  if (export_button) export_button->setEnabled(enabled);
  // Only the rows in view of a checklist are widgets, so disabling one costs
  // the same whatever its row count.
  for (QWidget* widget : busy_disabled_widgets) widget->setEnabled(enabled);
}

void WindowView::set_notice_text(const QString& text) {
  if (notice_bar) notice_bar->set_status_text(text);
}

void WindowView::apply_notice_config(const Json& config, const std::string& update_page_url) {
  if (notice_bar) notice_bar->apply_cloud_config(config, update_page_url);
}

void WindowView::show_update_notice(const QString& text) {
  if (!update_notice_label) return;
  update_notice_label->setText(text);
  update_notice_label->show();
}

void WindowView::hide_update_notice() {
  if (update_notice_label) update_notice_label->hide();
}

bool WindowView::task_running() const { return taskbar_progress && taskbar_progress->is_active(); }

void WindowView::take_scan_result(ScanResultPayload& result) {
  txt_files = std::move(result.txt_files);
  report_names = result.report_names;
  file_reports = std::move(result.file_reports);
  txt_sizes = std::move(result.txt_sizes);
  txt_names = std::move(result.txt_names);
}

void WindowView::forget_scan_result() {
  txt_files.clear();
  txt_sizes.clear();
  txt_names.clear();
  report_names.clear();
  file_reports.clear();
}

}  // namespace mml::app
