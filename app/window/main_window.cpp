// The main window as an object: construction of its parts, the frame of a
// frameless window, window states and the event channel's drain.
#include "app/window/main_window.h"

#include <chrono>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "app/window/task_controller.h"
#include "app/window/window_frame.h"
#include "app/window/window_services.h"
#include "cloud/cloud_constants.h"
#include "ui/caption_bar.h"
#include "ui/skin_manager.h"
#include "ui/taskbar_water_progress.h"

namespace mml::app {

using ui::CaptionBar;
using ui::SkinManager;

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The frameless window's own frame handling: mouse presses on the 4-pixel
// border resize the window, on the caption bar move it, a double click there
// toggles maximised, and the border shows resize cursors while the window is
// not maximised. Installed on the application, it sees the presses that
// land on any child of the window.
class FrameEventFilter : public QObject {
 public:
  FrameEventFilter(MainWindow* window, CaptionBar* caption) : QObject(window), window(window), caption(caption) {}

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
    if (!caption) return FrameHit::Client;
    return frame_hit_test(pos.x(), pos.y(), window->width(), window->height(), window->isMaximized(),
                          caption->height(), [caption = caption](int x, int y) {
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
  CaptionBar* caption;
  bool cursor_set = false;
};

MainWindow::MainWindow(WindowDependencies dependencies)
    : QMainWindow(nullptr), events(std::make_shared<EventChannel>()), view(this) {
  setWindowTitle(QString::fromUtf8(kProductName));
  setMinimumSize(1180, 720);
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);

  services = std::make_unique<WindowServices>(*this, view, events, std::move(dependencies));
  tasks = std::make_unique<TaskController>(*this, view, *services, events);
  SkinManager::instance().restore_saved_skin();
  services->sweep_parse_folders();

  view.build_ui(ViewCommands{[this] { tasks->start_scan(); }, [this] { tasks->start_conversion(); },
                             [this] { services->open_product_page(); }});
  frame_filter = new FrameEventFilter(this, view.widgets().caption_bar);
  qApp->installEventFilter(frame_filter);
  connect(&SkinManager::instance(), &SkinManager::skinChanged, this, [this] { view.apply_skin_styles(); });
  view.start_decorations(events);

  event_pump_timer = new QTimer(this);
  connect(event_pump_timer, &QTimer::timeout, this, [this] { drain_events(); });
  event_pump_timer->start(150);
  services->start_session_events();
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
    if (tasks && tasks->is_busy() && !tasks->is_scanning() && isMinimized()) {
      restore_after_minimize = true;
    } else if (restore_after_minimize && !isMinimized()) {
      bring_to_front();
    }
    if (CaptionBar* caption = view.widgets().caption_bar) caption->refresh_maximize_button();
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

void MainWindow::start_startup_sync() { services->start_startup_sync(); }

void MainWindow::drain_events() {
  std::deque<UiEvent> taken = events->take_events();
  dispatch_events(taken, [this](const UiEvent& event) { tasks->handle_event(event); }, *events);
}

void MainWindow::bring_to_front() {
  restore_after_minimize = false;
  setWindowState((windowState() & ~(Qt::WindowMinimized | Qt::WindowFullScreen)) | Qt::WindowMaximized);
  show();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (auto* taskbar = view.widgets().taskbar_progress) taskbar->stop();
  services->run_exit_path();
  event->accept();
}

}  // namespace mml::app
