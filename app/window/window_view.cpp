// The view as an object: the decorations started after the layout, the
// notice bar's task texts, the widgets a running task disables, and the scan
// result the lists are built from.
#include "app/window/window_view.h"

#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include "ui/marquee_bar.h"
#include "ui/scrollable_check_group.h"
#include "ui/taskbar_water_progress.h"

namespace mml::app {

using ui::ScrollableCheckGroup;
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

void WindowView::set_busy_widgets_enabled(bool enabled) {
  if (scan_button) scan_button->setEnabled(enabled);
  if (export_button) export_button->setEnabled(enabled);
  for (QWidget* widget : busy_disabled_widgets) {
    if (auto* group = qobject_cast<ScrollableCheckGroup*>(widget)) {
      group->set_group_enabled(enabled);
    } else {
      widget->setEnabled(enabled);
    }
  }
}

void WindowView::set_notice_text(const QString& text) {
  if (notice_bar) notice_bar->set_status_text(text);
}

bool WindowView::task_running() const { return taskbar_progress && taskbar_progress->is_active(); }

void WindowView::set_scan_result(std::vector<std::filesystem::path> files, std::vector<std::u32string> names,
                                 std::vector<std::pair<std::filesystem::path, std::vector<std::u32string>>> reports) {
  txt_files = std::move(files);
  report_names = std::move(names);
  file_reports = std::move(reports);
}

}  // namespace mml::app
