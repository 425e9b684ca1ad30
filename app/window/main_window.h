// mml::app::MainWindow: the one window of the graphical application, a
// frameless, resizable main window. It owns its widgets and the event
// channel its workers post to, and hands the rest to three objects, each
// with one concern:
//   WindowView      (window_view.h)      what is shown: layout, lists,
//                                        options, icons, logo animation;
//   TaskController  (task_controller.h)  scan and export: commands, workers,
//                                        their events, the return to idle;
//   WindowServices  (window_services.h)  usage events, start-up sync,
//                                        software update, exit path.
// The window itself keeps the frame of a frameless window (window_frame.h),
// its states and the 150 ms drain of the event channel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QMainWindow>

#include "app/tasks/event_channel.h"
#include "app/window/window_view.h"

class QTimer;

namespace mml {
class CloudClient;
}

namespace mml::app {

class FrameEventFilter;
class MainWindowProbe;
class TaskController;
class WindowServices;

// What the graphical start hands to the window: the cloud client (shared so
// that detached usage and sync threads keep it alive) and the sweep of the
// parse folders this process holds, run at start and on the exit path.
struct WindowDependencies {
  std::shared_ptr<CloudClient> cloud;
  std::function<void()> sweep_parse_folders;
};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(WindowDependencies dependencies);
  ~MainWindow() override;

  // The window's minimum and geometry held inside the work area of the
  // screen it stands on: the minimum is the design's (1180 x 720) or that
  // area, whichever is smaller, and the content scrolls below it.
  void fit_to_screen();
  // The start-up sync of the cloud metadata and update status.
  void start_startup_sync();
  // One tick of the event channel's drain (GUI thread).
  void drain_events();
  // Not minimised, maximised, shown, raised and activated.
  void bring_to_front();
  const std::shared_ptr<EventChannel>& event_channel() const { return events; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class MainWindowProbe;  // the window tests' declared interface

  // The event queue and its mutex, shared with every worker and closed by
  // the destructor.
  std::shared_ptr<EventChannel> events;
  WindowView view;
  std::unique_ptr<WindowServices> services;
  std::unique_ptr<TaskController> tasks;
  QTimer* event_pump_timer = nullptr;
  FrameEventFilter* frame_filter = nullptr;
  bool restore_after_minimize = false;
  bool follows_screen_changes = false;
  QMetaObject::Connection screen_area_connection;
};

}  // namespace mml::app
