// The window's services: the usage session and its events, the start-up
// sync, the software-update flow, the installer download and the exit path.
#include "app/window/window_services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QTimer>
#include <QUrl>

#include "app/update/install_kind.h"
#include "app/update/installer_download.h"
#include "app/update/update_busy_dialog.h"
#include "app/usage/usage_events.h"
#include "app/window/main_window.h"
#include "app/window/window_view.h"
#include "cloud/cloud_client.h"
#include "cloud/server_address.h"
#include "foundation/file_errors.h"
#include "ui/themed_dialog.h"
#include "ui/update_popup_dialog.h"
#include "ui/window_chrome.h"

namespace mml::app {

using ui::UpdatePopupAction;
using ui::UpdatePopupDialog;
using ui::restore_and_raise;
using ui::show_error_message;
using ui::show_warning_message;

namespace {

// How long the exit path waits, the window already gone, for a running
// export to stop. An export checks while it reads and between the files and
// tables it writes; one large table can take seconds, far less than this.
constexpr std::chrono::seconds kExportStopWait{30};

}  // namespace

WindowServices::WindowServices(MainWindow& window, WindowView& view, std::shared_ptr<EventChannel> events,
                               WindowDependencies dependencies)
    : window(window),
      view(view),
      events(std::move(events)),
      cloud(std::move(dependencies.cloud)),
      sweep(std::move(dependencies.sweep_parse_folders)) {
  UsageSession session = UsageSession::start();
  if (detect_install_kind() == InstallKind::portable) cloud->use_portable_session_queue(session.session_id);
  UsageHooks hooks;
  hooks.post = [channel = this->events](UiEventPost event) { channel->post(std::move(event)); };
  hooks.post_log = [channel = this->events](const std::string& text, int severity, const std::string& code) {
    channel->post_log(text, severity, code);
  };
  hooks.append_log = [view = &view](const std::string& line) { view->append_log_line(QString::fromStdString(line)); };
  usage = std::make_unique<UsageRecorder>(cloud, session, std::move(hooks));
}

void WindowServices::sweep_parse_folders() {
  if (sweep) sweep();
}

void WindowServices::start_session_events() {
  queue_usage_event(app_open_event(usage->session()));
  QTimer::singleShot(900, this, [this] { start_usage_flush(); });
  status_heartbeat_timer = new QTimer(this);
  connect(status_heartbeat_timer, &QTimer::timeout, this, [this] { send_status_heartbeat(); });
  status_heartbeat_timer->start(10000);
  send_status_heartbeat();
}

void WindowServices::queue_usage_event(Json event) { usage->queue_usage_event(std::move(event)); }
void WindowServices::start_usage_flush() { usage->start_usage_flush(); }
void WindowServices::send_status_heartbeat() { usage->send_status_heartbeat(); }
void WindowServices::report_client_status(const std::string& status) { usage->report_client_status(status); }
void WindowServices::report_scan_action(const ScanActionFigures& figures) { usage->report_scan_action(figures); }
void WindowServices::report_client_log(const std::string& text, int severity, const std::string& diagnostic_code) {
  usage->report_client_log(text, severity, diagnostic_code);
}

bool WindowServices::check_update_gate() {
  const std::optional<std::string> refusal = update_flow.gate_refusal();
  if (!refusal) return true;
  show_warning_message(&window, QString::fromStdString(*refusal));
  return false;
}

void WindowServices::start_startup_sync() {
  QTimer::singleShot(120, this, [this] {
    if (startup_sync_running) return;
    startup_sync_running = true;
    start_startup_sync_thread(cloud, [channel = events](StartupSyncResult result) {
      channel->post<UiEventType::StartupSyncDone>(std::make_shared<const StartupSyncResult>(std::move(result)));
    });
  });
}

void WindowServices::show_update_notice(const Json& status) {
  const UpdateNotice& notice = update_flow.show_update_notice(status);
  if (notice.pending) {
    view.show_update_notice(QString::fromStdString(notice.text));
  } else {
    view.hide_update_notice();
  }
}

void WindowServices::show_software_update_popup_if_needed(const Json& status) {
  const std::optional<UpdatePrompt> prompt = update_flow.due_prompt(status);
  if (!prompt) return;
  restore_and_raise(&window);
  UpdatePopupAction chosen = prompt->force ? ui::QuitApp : ui::RemindLater;
  {
    UpdatePopupDialog dialog(&window, QString::fromStdString(prompt->message), prompt->force);
    dialog.on_action = [&chosen](UpdatePopupAction action) { chosen = action; };
    dialog.exec();
  }
  on_update_action(chosen, prompt->force);
}

void WindowServices::on_update_action(UpdatePopupAction action, bool force) {
  const Json status = update_flow.update_status();
  const std::string url = update_text(status, "download_url");
  const InstallKind kind = detect_install_kind();
  auto open_page_and_exit = [this] {
    window.hide();
    open_product_page();
    run_exit_path();
  };
  switch (update_step_for(action == ui::UpdateNow, force, kind, url)) {
    case UpdateStep::Download:
      start_update_download(status);
      return;
    case UpdateStep::WarnThenPage:
      show_warning_message(&window, QString::fromStdString(install_kind_warning(kind)));
      open_page_and_exit();
      return;
    case UpdateStep::Page:
      open_page_and_exit();
      return;
    case UpdateStep::Quit:
      window.hide();
      run_exit_path();
      return;
    case UpdateStep::Snooze:
      try {
        const SnoozeOutcome outcome = remind_later(*cloud);
        show_update_notice(outcome.fresh_status);
        events->post_log(outcome.log_line, 0, "");
      } catch (const std::exception& e) {
        events->post_log("[更新] 稍后提醒失败：" + error_text(e), 1, "update_snooze_error");
      }
      return;
  }
}

void WindowServices::start_update_download(const Json& status) {
  UpdateDownloadJob job =
      update_download_job(status.is_object() ? status : update_flow.update_status(), cloud->base_url);
  auto* dialog = new UpdateBusyDialog(&window, job.version);
  update_progress_dialog = dialog;
  dialog->show();
  job.post = [channel = events](UiEventPost event) { channel->post(std::move(event)); };
  start_update_download_thread(std::move(job));
}

void WindowServices::handle_startup_sync_done(const StartupSyncResult& result) {
  startup_sync_running = false;
  usage->set_cloud_online(result.sync_error.empty());
  show_update_notice(result.status_document);
  const Json& config = result.cloud_config;
  view.apply_notice_config(config,
                           software_download_page_url(config["software_update"].get_string("download_page_url", "")));
  show_software_update_popup_if_needed(result.status_document);
}

void WindowServices::handle_usage_thread_end(const UiEvent& event) { usage->handle_thread_event(event); }

void WindowServices::handle_update_download_end(bool downloaded, const std::string& text) {
  if (update_progress_dialog) {
    update_progress_dialog->accept();
    update_progress_dialog->deleteLater();
    update_progress_dialog = nullptr;
  }
  if (downloaded) {
    events->post_log(update_download_done_log_line(text), 0, "");
    if (!start_installer(text)) open_product_page();
    window.hide();
  } else {
    events->post_log(update_download_error_log_line(text), 1, "update_download_error");
    show_error_message(&window, QString::fromStdString(update_download_error_dialog_text(text)));
    window.hide();
    open_product_page();
  }
  // The log line is still in the channel when the dialog is answered before
  // the next drain; handled now, its client log is part of the session the
  // exit path ends, not lost behind it.
  window.drain_events();
  run_exit_path();
}

void WindowServices::run_exit_path() {
  if (!usage->begin_exit()) return;
  // From here a running export stops at its next progress check, while the
  // session ends beside it.
  events->begin_exit();
  // The steps below hold the GUI thread for seconds at times (an upload, an
  // export finishing its step); the window goes at once, not after them.
  window.hide();
  if (status_heartbeat_timer) status_heartbeat_timer->stop();
  usage->end_session(detect_install_kind());
  // A stopped export takes back its outputs and removes its own folders. One
  // still running past the wait keeps them: they may hold the earlier
  // outputs it moved aside and has yet to put back. Once this process has
  // ended, the next run into that folder completes their publish journal.
  if (events->wait_for_tasks(kExportStopWait)) sweep_parse_folders();
  QCoreApplication::quit();
}

void WindowServices::open_product_page() {
  const std::string url = software_download_page_url(update_flow.update_page_url());
  if (!url.empty()) QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::TolerantMode));
}

}  // namespace mml::app
