// mml::app::WindowServices: the main window's services around its cloud
// client: the usage events (through the usage recorder and its status
// heartbeat), the start-up sync, the software-update flow with its prompt
// and installer download, and the exit path. The decisions and the threads
// live in the usage recorder, the update flow and the installer download;
// here they meet the window's widgets, dialogs and event channel.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "app/tasks/event_channel.h"
#include "app/update/update_flow.h"
#include "app/usage/usage_recorder.h"
#include "foundation/json.h"

class QDialog;
class QTimer;

namespace mml {
class CloudClient;
}

namespace mml::ui {
enum UpdatePopupAction : int;
}

namespace mml::app {

class MainWindow;
class MainWindowProbe;
class WindowView;
struct WindowDependencies;

class WindowServices : public QObject {
 public:
  // Starts the usage session; the window's widgets are not built yet.
  WindowServices(MainWindow& window, WindowView& view, std::shared_ptr<EventChannel> events,
                 WindowDependencies dependencies);

  // The sweep of the parse folders this process holds.
  void sweep_parse_folders();
  // The "app_open" event, the upload 900 ms later and the 10 s status
  // heartbeat with its first beat.
  void start_session_events();

  CloudClient& cloud_client() const { return *cloud; }
  // For a worker that may outlive the window.
  std::shared_ptr<CloudClient> shared_cloud_client() const { return cloud; }
  const UsageSession& session() const { return usage->session(); }

  // Usage events, through the usage recorder.
  void queue_usage_event(Json event);
  void report_client_status(const std::string& status);
  void report_scan_action(const ScanActionFigures& figures);
  void report_client_log(const std::string& text, int severity, const std::string& diagnostic_code);

  // False, with the warning shown, while an update is forced.
  bool check_update_gate();
  void start_startup_sync();
  void open_product_page();
  void run_exit_path();

  // The start-up sync, usage thread and installer download events.
  void handle_startup_sync_done(const StartupSyncResult& result);
  void handle_usage_thread_end(const UiEvent& event);
  void handle_update_download_end(bool downloaded, const std::string& text);

 private:
  friend class MainWindowProbe;

  void start_usage_flush();
  void send_status_heartbeat();
  void show_update_notice(const Json& status);
  void show_software_update_popup_if_needed(const Json& status);
  void on_update_action(ui::UpdatePopupAction action, bool force);
  void start_update_download(const Json& status);

  MainWindow& window;
  WindowView& view;
  std::shared_ptr<EventChannel> events;
  // Shared so that detached usage and sync threads keep it alive.
  std::shared_ptr<CloudClient> cloud;
  std::function<void()> sweep;
  // The cloud-online flag, the client-log buffer, the pending usage events
  // with their mutex, the client status, the writer and upload flags and the
  // exit flag.
  std::unique_ptr<UsageRecorder> usage;
  // update_status, update_page_url, force_update_required, update_popup_shown.
  UpdateFlowState update_flow;
  QDialog* update_progress_dialog = nullptr;
  bool startup_sync_running = false;
  QTimer* status_heartbeat_timer = nullptr;
};

}  // namespace mml::app
