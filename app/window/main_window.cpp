// The main window as an object: construction, the frame of a frameless
// window, window states, the event channel's GUI side and the switch between
// idle and running.
#include "app/window/main_window.h"

#include <chrono>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "app/update/install_kind.h"
#include "app/tasks/task_workers.h"
#include "app/usage/usage_events.h"
#include "app/window/window_frame.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_constants.h"
#include "cloud/server_address.h"
#include "foundation/crypto.h"
#include "foundation/time_helpers.h"
#include "foundation/version.h"
#include "ui/caption_bar.h"
#include "ui/marquee_bar.h"
#include "ui/scrollable_check_group.h"
#include "ui/skin_manager.h"
#include "ui/taskbar_water_progress.h"

namespace mml::app {

using ui::CaptionBar;
using ui::ScrollableCheckGroup;
using ui::SkinManager;
using ui::TaskbarWaterProgress;

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ClickableLabel::mousePressEvent(QMouseEvent* event) {
  if (on_click) on_click();
  QLabel::mousePressEvent(event);
}

// The frameless window's own frame handling: mouse presses on the 4-pixel
// border resize the window, on the caption bar move it, a double click there
// toggles maximised, and the border shows resize cursors while the window is
// not maximised. Installed on the application, it sees the presses that
// land on any child of the window.
class FrameEventFilter : public QObject {
 public:
  explicit FrameEventFilter(MainWindow* window) : QObject(window), window(window) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonDblClick) {
      return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window || !window->isVisible()) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint pos = window->mapFromGlobal(mouse->globalPosition().toPoint());
    const FrameHit hit = hit_at(pos);
    if (type == QEvent::MouseMove) {
      if (mouse->buttons() == Qt::NoButton) show_cursor(hit);
      return false;
    }
    if (mouse->button() != Qt::LeftButton) return false;
    QWindow* handle = window->windowHandle();
    if (type == QEvent::MouseButtonDblClick && hit == FrameHit::Caption) {
      window->isMaximized() ? window->showNormal() : window->showMaximized();
      return true;
    }
    if (type != QEvent::MouseButtonPress || !handle) return false;
    if (hit == FrameHit::Caption) return handle->startSystemMove();
    if (const Qt::Edges edges = edges_of(hit); edges != Qt::Edges()) return handle->startSystemResize(edges);
    return false;
  }

 private:
  FrameHit hit_at(const QPoint& pos) const {
    CaptionBar* caption = window->caption_bar;
    if (!caption) return FrameHit::Client;
    return frame_hit_test(pos.x(), pos.y(), window->width(), window->height(), window->isMaximized(),
                          caption->height(), [caption](int x, int y) {
                            return caption->is_over_button(caption->mapFrom(caption->window(), QPoint(x, y)));
                          });
  }

  static Qt::Edges edges_of(FrameHit hit) {
    switch (hit) {
      case FrameHit::Left: return Qt::LeftEdge;
      case FrameHit::Right: return Qt::RightEdge;
      case FrameHit::Top: return Qt::TopEdge;
      case FrameHit::Bottom: return Qt::BottomEdge;
      case FrameHit::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
      case FrameHit::TopRight: return Qt::TopEdge | Qt::RightEdge;
      case FrameHit::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
      case FrameHit::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
      default: return Qt::Edges();
    }
  }

  void show_cursor(FrameHit hit) {
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (hit) {
      case FrameHit::Left:
      case FrameHit::Right: shape = Qt::SizeHorCursor; break;
      case FrameHit::Top:
      case FrameHit::Bottom: shape = Qt::SizeVerCursor; break;
      case FrameHit::TopLeft:
      case FrameHit::BottomRight: shape = Qt::SizeFDiagCursor; break;
      case FrameHit::TopRight:
      case FrameHit::BottomLeft: shape = Qt::SizeBDiagCursor; break;
      default:
        if (cursor_set) {
          window->unsetCursor();
          cursor_set = false;
        }
        return;
    }
    window->setCursor(shape);
    cursor_set = true;
  }

  MainWindow* window;
  bool cursor_set = false;
};

MainWindow::MainWindow() : QMainWindow(nullptr), events(std::make_shared<EventChannel>()) {
  cloud = std::make_shared<CloudClient>(kCloudAppFolder, kAppVersion, default_server_origin(), "");
  setWindowTitle(QString::fromUtf8(kProductName));
  setMinimumSize(1180, 720);
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);

  try {
    const std::string canonical = canonical_server_base_url(cloud->server_base_url());
    cloud->base_url = canonical.empty() ? default_server_origin() : canonical;
    if (cloud->server_base_url() != canonical) cloud->set_server_base_url(cloud->base_url);
  } catch (const std::exception&) {
    // The stored address is only a cache of the canonical one.
  }
  session = UsageSession::start();
  if (detect_install_kind() == kPortableCopy) cloud->use_portable_session_queue(session.session_id);
  UsageHooks hooks;
  hooks.post = [channel = events](UsageThreadEvent event) {
    if (event.type == "usage_flush_done") {
      channel->post_event(event.type, std::move(event.document));
    } else if (event.type == "usage_queue_done") {
      channel->post_event(event.type, {});
    } else {
      channel->post_event(event.type, std::move(event.text));
    }
  };
  hooks.post_log = [this](const std::string& text, int severity, const std::string& code) {
    post_log(text, severity, code);
  };
  hooks.append_log = [this](const std::string& line) {
    if (log_view) log_view->appendPlainText(QString::fromStdString(line));
  };
  usage = std::make_unique<UsageRecorder>(cloud, session, std::move(hooks));
  SkinManager::instance().restore_saved_skin();
  release_parse_folders_best_effort();

  build_ui();
  frame_filter = new FrameEventFilter(this);
  qApp->installEventFilter(frame_filter);
  connect(&SkinManager::instance(), &SkinManager::skinChanged, this, [this] { apply_skin_styles(); });

  taskbar_progress = new TaskbarWaterProgress(this, this);
  taskbar_progress->log = [channel = events](const std::string& line) { channel->post_log(line, 0, ""); };
  apply_skin_icons();

  logo_timer = new QTimer(this);
  logo_timer->setInterval(100);
  connect(logo_timer, &QTimer::timeout, this, [this] { advance_logo_animation(); });
  logo_timer->start();

  queue_usage_event(app_open_event(session));

  event_pump_timer = new QTimer(this);
  connect(event_pump_timer, &QTimer::timeout, this, [this] { drain_events(); });
  event_pump_timer->start(150);
  // The pump's shortcut: while the pump is held, so is the wake.
  events->set_prompt_events({"scan_result", "scan_no_valid_txt", "done", "error"}, [this] {
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (event_pump_timer->isActive()) drain_events();
        },
        Qt::QueuedConnection);
  });
  QTimer::singleShot(900, this, [this] { start_usage_flush(); });
  status_heartbeat_timer = new QTimer(this);
  connect(status_heartbeat_timer, &QTimer::timeout, this, [this] { send_status_heartbeat(); });
  status_heartbeat_timer->start(10000);
  send_status_heartbeat();
  fit_to_screen();
}

MainWindow::~MainWindow() {
  // Workers still running keep the channel, never the window: from here on
  // their posts are dropped.
  events->close();
  if (frame_filter) qApp->removeEventFilter(frame_filter);
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    if (busy && !scan_running && isMinimized()) {
      restore_after_minimize = true;
    } else if (restore_after_minimize && !isMinimized()) {
      bring_to_front();
    }
    if (caption_bar) caption_bar->refresh_maximize_button();
    if (!isMaximized() && !isFullScreen() && !isMinimized()) fit_to_screen();
  }
  QMainWindow::changeEvent(event);
}

void MainWindow::fit_to_screen() {
  QScreen* screen = QGuiApplication::screenAt(frameGeometry().center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect fitted = fit_rect_to_screen(geometry(), screen->availableGeometry());
  if (fitted != geometry()) setGeometry(fitted);
}

void MainWindow::on_log_line(const std::string& text) { post_log(text, 0, ""); }

void MainWindow::post_event(std::string type, UiEventPayload payload) {
  events->post_event(std::move(type), std::move(payload));
}

void MainWindow::post_log(std::string text, int severity, std::string diagnostic_code) {
  events->post_log(std::move(text), severity, std::move(diagnostic_code));
}

void MainWindow::drain_events() {
  std::deque<UiEvent> taken = events->take_events();
  coalesce_events(taken);
  // About 40 ms of events per pass; the rest is taken up again right after
  // the GUI thread has painted and read its input.
  constexpr std::int64_t kDrainBudgetNs = 40'000'000;
  if (dispatch_events(taken, [this](const UiEvent& event) { handle_event(event); }, *events, kDrainBudgetNs)) {
    QTimer::singleShot(0, this, [this] { drain_events(); });
  }
}

void MainWindow::set_busy_widgets_enabled(bool enabled) {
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

void MainWindow::set_task_running(bool running, const QString& status, bool indeterminate) {
  if (status_label) status_label->setText(status);
  set_busy_widgets_enabled(!running);
  if (!running) {
    refresh_result_name();
    if (progress_bar) progress_bar->setRange(0, 100);
    if (progress_timer) progress_timer->stop();
    progress.reset_idle();
    if (progress_bar) progress_bar->setValue(0);
    return;
  }
  if (indeterminate) {
    if (progress_timer) progress_timer->stop();
    if (progress_bar) progress_bar->setRange(0, 0);
    return;
  }
  if (progress_bar) progress_bar->setRange(0, 100);
  progress.start_running(steady_now_ns());
  if (progress_bar) progress_bar->setValue(1);
  if (!progress_timer) {
    progress_timer = new QTimer(this);
    connect(progress_timer, &QTimer::timeout, this, [this] { smooth_progress(); });
  }
  progress_timer->start(120);
}

void MainWindow::smooth_progress() {
  const ProgressEstimate::SmoothStep step = progress.smooth_progress(steady_now_ns());
  if (progress_bar && progress_bar->value() != step.bar_value) progress_bar->setValue(step.bar_value);
  if (taskbar_progress) taskbar_progress->set_progress(step.bar_value);
  if (step.notice_text) set_notice_text(QString::fromStdString(*step.notice_text));
}

void MainWindow::update_estimate_display(double blend) {
  if (auto text = progress.update_estimate_display(blend, steady_now_ns())) {
    set_notice_text(QString::fromStdString(*text));
  }
}

void MainWindow::calibrate_progress_rate(double elapsed_seconds) { progress.calibrate_progress_rate(elapsed_seconds); }

void MainWindow::bring_to_front() {
  restore_after_minimize = false;
  setWindowState((windowState() & ~(Qt::WindowMinimized | Qt::WindowFullScreen)) | Qt::WindowMaximized);
  show();
  raise();
  activateWindow();
}

void MainWindow::set_notice_text(const QString& text) {
  if (notice_bar) notice_bar->set_status_text(text);
}

bool MainWindow::task_running() const { return taskbar_progress && taskbar_progress->is_active(); }

}  // namespace mml::app
