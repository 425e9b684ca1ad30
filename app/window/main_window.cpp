// The main window as an object: construction of its parts, the frame filter
// installed on the application, window states and the event channel's drain.
#include "app/window/main_window.h"

#include <algorithm>
#include <chrono>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include "app/tasks/task_workers.h"
#include "app/window/task_controller.h"
#include "app/window/window_frame.h"
#include "app/window/window_services.h"
#include "cloud/cloud_constants.h"
#include "ui/skin_manager.h"

namespace mml::app {

using ui::SkinManager;

namespace {

// The size the window's layout was drawn for; a smaller work area (a
// 1024 x 768 screen, a taskbar on 1280 x 720) lowers the minimum to fit it.
constexpr QSize kDesignMinimum(1180, 720);

}  // namespace

MainWindow::MainWindow(WindowDependencies dependencies)
    : QMainWindow(nullptr), events(std::make_shared<EventChannel>()), view(this) {
  setWindowTitle(QString::fromUtf8(kProductName));
  setMinimumSize(kDesignMinimum);
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);

  services = std::make_unique<WindowServices>(*this, view, events, std::move(dependencies));
  tasks = std::make_unique<TaskController>(*this, view, *services, events);
  SkinManager::instance().restore_saved_skin();
  services->sweep_parse_folders();

  view.build_ui(ViewCommands{[this] { tasks->start_scan(); }, [this] { tasks->start_conversion(); },
                             [this] { services->open_product_page(); }});
  frame_filter = view.make_frame_filter();
  qApp->installEventFilter(frame_filter);
  connect(&SkinManager::instance(), &SkinManager::skinChanged, this, [this] { view.apply_skin_styles(); });
  view.start_decorations(events);

  event_pump_timer = new QTimer(this);
  connect(event_pump_timer, &QTimer::timeout, this, [this] { drain_events(); });
  event_pump_timer->start(150);
  // The pump's shortcut: while the pump is held, so is the wake.
  events->set_prompt_events(
      {UiEventType::ScanResult, UiEventType::ScanNoValidTxt, UiEventType::Done, UiEventType::Error}, [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
              if (event_pump_timer->isActive()) drain_events();
            },
            Qt::QueuedConnection);
      });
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
    view.refresh_maximize_button();
    if (!isMaximized() && !isFullScreen() && !isMinimized()) fit_to_screen();
  }
  QMainWindow::changeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Moved to another screen, or that screen's work area changed (a taskbar
  // shown, a resolution changed): the window keeps to the new area.
  if (!follows_screen_changes && windowHandle()) {
    follows_screen_changes = true;
    const auto follow = [this](QScreen* screen) {
      disconnect(screen_area_connection);
      if (screen) {
        screen_area_connection = connect(screen, &QScreen::availableGeometryChanged, this, [this] { fit_to_screen(); });
      }
    };
    follow(windowHandle()->screen());
    connect(windowHandle(), &QWindow::screenChanged, this, [this, follow](QScreen* screen) {
      follow(screen);
      fit_to_screen();
    });
  }
  fit_to_screen();
}

void MainWindow::fit_to_screen() {
  QScreen* screen = QGuiApplication::screenAt(frameGeometry().center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  setMinimumSize(kDesignMinimum.boundedTo(available.size()));
  if (isMaximized() || isFullScreen() || isMinimized()) return;
  const QRect fitted = fit_rect_to_screen(geometry(), available);
  if (fitted != geometry()) setGeometry(fitted);
}

void MainWindow::start_startup_sync() { services->start_startup_sync(); }

void MainWindow::drain_events() {
  std::deque<UiEvent> taken = events->take_events();
  coalesce_events(taken);
  // About 40 ms of events per pass; the rest is taken up again right after
  // the GUI thread has painted and read its input.
  constexpr std::int64_t kDrainBudgetNs = 40'000'000;
  const bool more = dispatch_events(
      taken, [this](const UiEvent& event) { tasks->handle_event(event); }, *events, kDrainBudgetNs);
  // A task's results (the lists a scan replaced, an export's summaries) are
  // freed with its last event; their pages go back to the system.
  const bool task_ends = std::any_of(taken.begin(), taken.end(), [](const UiEvent& event) {
    return event.type == UiEventType::ScanResult || event.type == UiEventType::ScanNoValidTxt ||
           event.type == UiEventType::Done || event.type == UiEventType::Error;
  });
  taken.clear();
  if (task_ends) return_free_memory_in_background();
  if (more) QTimer::singleShot(0, this, [this] { drain_events(); });
}

void MainWindow::bring_to_front() {
  restore_after_minimize = false;
  // Once closing, the window stays gone whatever still asks for it.
  if (events->exit_begun()) return;
  setWindowState((windowState() & ~(Qt::WindowMinimized | Qt::WindowFullScreen)) | Qt::WindowMaximized);
  show();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  view.stop_taskbar_progress();
  services->run_exit_path();
  event->accept();
}

}  // namespace mml::app
