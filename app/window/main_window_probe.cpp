// The window tests' read-outs and direct steps.
#include "app/window/main_window_probe.h"

#include "app/window/main_window.h"
#include "app/window/task_controller.h"
#include "app/window/window_services.h"

namespace mml::app {

const WindowWidgets& MainWindowProbe::widgets() const { return window.view.widgets(); }

bool MainWindowProbe::busy() const { return window.tasks->busy; }
bool MainWindowProbe::scan_running() const { return window.tasks->scan_running; }
// Sets the two flags and nothing else: no worker starts, and the buttons, the progress bar and its
// timer stay as they are. With either flag true, the completion line's timer leaves the notice
// text alone when it fires.
void MainWindowProbe::set_task_state(bool busy, bool scan_running) {
  window.tasks->busy = busy;
  window.tasks->scan_running = scan_running;
}
const std::vector<std::filesystem::path>& MainWindowProbe::txt_files() const { return window.view.txt_files; }
// The name is worked out from the view's current choice on each call, so a change made through the
// widgets shows at the next read.
const std::string& MainWindowProbe::compress_choice() const {
  return compression_choice_name(window.view.chosen_compression());
}
// Replaces the hook set before; an empty function removes it, since end_task tests the hook before
// calling it. It runs ahead of the task's own finishing steps, so a hook that throws skips them
// and leaves the return to idle to end_task's guard.
void MainWindowProbe::set_task_end_hook(std::function<void(const UiEvent&)> hook) {
  window.tasks->task_end_hook = std::move(hook);
}
void MainWindowProbe::start_scan() { window.tasks->start_scan(); }
void MainWindowProbe::start_conversion() { window.tasks->start_conversion(); }

const UsageRecorder& MainWindowProbe::usage() const { return *window.services->usage; }
CloudClient& MainWindowProbe::cloud() const { return *window.services->cloud; }
const UpdateFlowState& MainWindowProbe::update_flow() const { return window.services->update_flow; }
bool MainWindowProbe::startup_sync_running() const { return window.services->startup_sync_running; }
QDialog* MainWindowProbe::update_progress_dialog() const { return window.services->update_progress_dialog; }
QTimer* MainWindowProbe::status_heartbeat_timer() const { return window.services->status_heartbeat_timer; }
void MainWindowProbe::start_usage_flush() { window.services->start_usage_flush(); }
void MainWindowProbe::show_software_update_popup_if_needed(const Json& status) {
  window.services->show_software_update_popup_if_needed(status);
}

QTimer* MainWindowProbe::event_pump_timer() const { return window.event_pump_timer; }
// handle_done creates this timer, and only while the exit has not begun, so a failed export does
// not bring it into being.
QTimer* MainWindowProbe::completion_line_timer() const { return window.tasks->completion_line_timer; }
bool MainWindowProbe::restore_after_minimize() const { return window.restore_after_minimize; }
QString MainWindowProbe::icon_skin_id() const { return window.view.icon_skin_id; }
double MainWindowProbe::logo_clock_seconds() const { return window.view.logo_clock_seconds; }
bool MainWindowProbe::logo_still_shown() const { return window.view.logo_still_shown; }
void MainWindowProbe::advance_logo_animation() { window.view.advance_logo_animation(); }

}  // namespace mml::app
