// mml::app::MainWindowProbe: the one declared interface through which the
// window tests and the GUI benchmark look inside a main window. Everything a
// user can do goes through the widgets (widgets()); the probe adds the state
// a user cannot see (the busy flag, the usage recorder, the update flow) and
// the few steps a test runs directly instead of waiting for their timers.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "app/tasks/event_channel.h"
#include "app/update/update_flow.h"
#include "app/usage/usage_recorder.h"
#include "app/window/window_view.h"
#include "foundation/json.h"

class QDialog;
class QTimer;

namespace mml {
class CloudClient;
}

namespace mml::app {

class MainWindow;

class MainWindowProbe {
 public:
  explicit MainWindowProbe(MainWindow& window) : window(window) {}

  const WindowWidgets& widgets() const;

  // Task state.
  bool busy() const;
  bool scan_running() const;
  // Makes the window believe a task (or a scan) runs, or none.
  void set_task_state(bool busy, bool scan_running);
  const std::vector<std::filesystem::path>& txt_files() const;
  const std::string& compress_choice() const;
  // Called with every task-ending event right after the busy flag is cleared.
  void set_task_end_hook(std::function<void(const UiEvent&)> hook);
  void start_scan();
  void start_conversion();

  // Services.
  const UsageRecorder& usage() const;
  CloudClient& cloud() const;
  const UpdateFlowState& update_flow() const;
  bool startup_sync_running() const;
  QDialog* update_progress_dialog() const;
  QTimer* status_heartbeat_timer() const;
  void start_usage_flush();
  void show_software_update_popup_if_needed(const Json& status);

  // Window and view.
  QTimer* event_pump_timer() const;
  // Null until the first export has ended.
  QTimer* completion_line_timer() const;
  bool restore_after_minimize() const;
  QString icon_skin_id() const;
  double logo_clock_seconds() const;
  bool logo_still_shown() const;
  void advance_logo_animation();

 private:
  MainWindow& window;
};

}  // namespace mml::app
