// The window's side of the usage events, the software-update flow, the
// installer download and the exit path. The decisions and the threads live
// in the usage recorder, the update flow and the installer download; here
// they meet the window's widgets, dialogs and event channel.
#include "app/window/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/update/install_kind.h"
#include "app/tasks/task_workers.h"
#include "app/update/installer_download.h"
#include "cloud/cloud_client.h"
#include "cloud/server_address.h"
#include "ui/marquee_bar.h"
#include "ui/taskbar_water_progress.h"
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

// The busy dialog of a running download. Nothing cancels the download, so
// Esc and a close request, which a QDialog turns into reject(), leave it up;
// the download's result ends it with accept().
class UpdateBusyDialog : public QDialog {
 public:
  using QDialog::QDialog;
  void reject() override {}
};

}  // namespace

void MainWindow::queue_usage_event(Json event) { usage->queue_usage_event(std::move(event)); }
void MainWindow::start_usage_flush() { usage->start_usage_flush(); }
void MainWindow::send_status_heartbeat() { usage->send_status_heartbeat(); }
void MainWindow::report_client_status(const std::string& status) { usage->report_client_status(status); }
void MainWindow::report_scan_action(const ScanActionFigures& figures) { usage->report_scan_action(figures); }
void MainWindow::report_client_log(const std::string& text, int severity, const std::string& diagnostic_code) {
  usage->report_client_log(text, severity, diagnostic_code);
}

// True lets the task go on. A refusal text from the update flow is shown to the user here, so a
// caller that gets false has nothing more to explain.
bool MainWindow::check_update_gate() {
  const std::optional<std::string> refusal = update_flow.gate_refusal();
  if (!refusal) return true;
  show_warning_message(this, QString::fromStdString(*refusal));
  return false;
}

void MainWindow::start_startup_sync() {
  // With the window as its context, the shot is dropped if the window is destroyed within the 120
  // ms.
  QTimer::singleShot(120, this, [this] {
    // Tested when the shot fires, not when it is requested: two requests within 120 ms give two
    // shots, but the second finds the flag set and starts no thread. The flag falls again when
    // startup_sync_done is handled.
    if (startup_sync_running) return;
    startup_sync_running = true;
    // The callback holds its own copy of the channel pointer instead of the window, so the result
    // reaches the GUI side as an event and the callback touches no widget.
    start_startup_sync_thread(cloud, [channel = events](Json payload) {
      channel->post_event("startup_sync_done", std::move(payload));
    });
  });
}

void MainWindow::show_update_notice(const Json& status) {
  // Comes before the label test so that the update flow takes in the new status even when there is
  // no label to show it.
  const UpdateNotice& notice = update_flow.show_update_notice(status);
  if (!update_notice_label) return;
  if (notice.pending) {
    update_notice_label->setText(QString::fromStdString(notice.text));
    update_notice_label->show();
  } else {
    update_notice_label->hide();
  }
}

void MainWindow::show_software_update_popup_if_needed(const Json& status) {
  const std::optional<UpdatePrompt> prompt = update_flow.due_prompt(status);
  if (!prompt) return;
  restore_and_raise(this);
  // The answer that counts when the dialog closes without reporting an action: quitting for a
  // forced update, a later reminder for an optional one.
  UpdatePopupAction chosen = prompt->force ? ui::QuitApp : ui::RemindLater;
  {
    // The inner block destroys the dialog before the answer is acted on, since acting on it may
    // open another dialog or hide the window. The callback may hold chosen by reference because
    // chosen outlives the dialog.
    UpdatePopupDialog dialog(this, QString::fromStdString(prompt->message), prompt->force);
    dialog.on_action = [&chosen](UpdatePopupAction action) { chosen = action; };
    dialog.exec();
  }
  on_update_action(chosen, prompt->force);
}

void MainWindow::on_update_action(UpdatePopupAction action, bool force) {
  const Json status = update_flow.update_status();
  const std::string url = update_text(status, "download_url");
  const int kind = detect_install_kind();
  // Ends the program even when no page address is known; an empty one only skips the browser.
  auto open_page_and_exit = [this] {
    const std::string page = software_download_page_url(update_flow.update_page_url());
    hide();
    if (!page.empty()) QDesktopServices::openUrl(QUrl(QString::fromStdString(page), QUrl::TolerantMode));
    run_exit_path();
  };
  // Only whether the answer was UpdateNow goes in. RemindLater and QuitApp look the same from
  // here, so between those two it is force, not the action, that separates a snooze from an exit.
  switch (update_step_for(action == ui::UpdateNow, force, kind, url)) {
    case UpdateStep::Download:
      start_update_download(status);
      return;
    case UpdateStep::WarnThenPage:
      show_warning_message(this, QString::fromStdString(install_kind_warning(kind)));
      open_page_and_exit();
      return;
    case UpdateStep::Page:
      open_page_and_exit();
      return;
    case UpdateStep::Quit:
      hide();
      run_exit_path();
      return;
    case UpdateStep::Snooze:
      // A failed snooze must not end the program: the exception becomes a log line of severity 1
      // and the window stays open. If remind_later itself throws, the notice keeps its earlier
      // state.
      try {
        const SnoozeOutcome outcome = remind_later(*cloud);
        show_update_notice(outcome.fresh_status);
        post_log(outcome.log_line, 0, "");
      } catch (const std::exception& e) {
        post_log(std::string("[更新] 稍后提醒失败：") + e.what(), 1, "update_snooze_error");
      }
      return;
  }
}

void MainWindow::start_update_download(const Json& status) {
  // A status that is not a JSON object is replaced by the one the update flow holds, so the job is
  // built from the flow's status instead.
  UpdateDownloadJob job =
      update_download_job(status.is_object() ? status : update_flow.update_status(), cloud->base_url);
  // CustomizeWindowHint with only the title hint leaves out the close button, in keeping with the
  // reject() that does nothing.
  auto* dialog = new UpdateBusyDialog(this, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  dialog->setWindowTitle(QString::fromStdString(update_download_title()));
  dialog->setModal(true);
  dialog->setFixedWidth(420);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(12);
  auto* label = new QLabel(QString::fromStdString(update_download_busy_text(job.version)), dialog);
  label->setWordWrap(true);
  // Plain text keeps markup characters in the version from being read as rich text.
  label->setTextFormat(Qt::PlainText);
  layout->addWidget(label);
  auto* bar = new QProgressBar(dialog);
  // An empty range makes Qt draw a moving busy bar; this dialog is given no percentage to show.
  bar->setRange(0, 0);
  layout->addWidget(bar);
  update_progress_dialog = dialog;
  // show() returns at once, unlike exec(), so the download thread can start below; the modal flag
  // still keeps input from the window behind.
  dialog->show();
  // The text is posted as a std::string because the handler of the two download events takes
  // exactly that type out of the payload.
  job.post = [channel = events](const std::string& type, const std::string& text) {
    channel->post_event(type, std::string(text));
  };
  start_update_download_thread(std::move(job));
}

void MainWindow::handle_service_event(const UiEvent& event) {
  const std::string& type = event.type;
  if (type == "startup_sync_done") {
    const Json& payload = std::get<Json>(event.payload);
    startup_sync_running = false;
    // A missing sync_error reads as empty and counts as online, just like an empty one.
    usage->set_cloud_online(payload.get_string("sync_error", "").empty());
    show_update_notice(payload["status_document"]);
    if (notice_bar) {
      const Json& config = payload["cloud_config"];
      const std::string page = software_download_page_url(config["software_update"].get_string("download_page_url", ""));
      notice_bar->apply_cloud_config(config, page);
    }
    // Comes last because the popup blocks in exec(): by then the running flag is cleared and the
    // notice label and notice bar already show the new status.
    show_software_update_popup_if_needed(payload["status_document"]);
    return;
  }
  if (type.rfind("usage_", 0) == 0) {
    // Either payload kind is accepted; an event that carries neither a text nor a document reaches
    // the recorder with both left empty.
    UsageThreadEvent thread_event{type, {}, {}};
    if (const auto* text = std::get_if<std::string>(&event.payload)) thread_event.text = *text;
    if (const auto* document = std::get_if<Json>(&event.payload)) thread_event.document = *document;
    usage->handle_thread_event(thread_event);
    return;
  }
  if (type != "update_download_done" && type != "update_download_error") return;
  const std::string& text = std::get<std::string>(event.payload);
  // accept() is what closes this dialog, as its reject() does nothing. deleteLater() leaves the
  // deletion to the event loop, and the null pointer marks that no download dialog is left.
  if (update_progress_dialog) {
    update_progress_dialog->accept();
    update_progress_dialog->deleteLater();
    update_progress_dialog = nullptr;
  }
  const std::string page = software_download_page_url(update_flow.update_page_url());
  auto open_page = [&page] {
    if (!page.empty()) QDesktopServices::openUrl(QUrl(QString::fromStdString(page), QUrl::TolerantMode));
  };
  if (type == "update_download_done") {
    post_log(update_download_done_log_line(text), 0, "");
    // If the installer does not start, the download page is the fallback; the program exits in
    // both cases.
    if (!start_installer(text)) open_page();
    hide();
  } else {
    post_log(update_download_error_log_line(text), 1, "update_download_error");
    // Shown before hide(), so the message still has a visible window behind it.
    show_error_message(this, QString::fromStdString(update_download_error_dialog_text(text)));
    hide();
    open_page();
  }
  // The log line is still in the channel when the dialog is answered before
  // the next drain; handled now, its client log is part of the session the
  // exit path ends, not lost behind it.
  drain_events();
  run_exit_path();
}

void MainWindow::run_exit_path() {
  // The update answers, the end of a download and closeEvent all lead here. When begin_exit()
  // returns false, none of the steps below run.
  if (!usage->begin_exit()) return;
  // The channel is marked before the session ends, so task handlers that run from now on see
  // exit_begun() and skip their dialogs. The heartbeat timer stops before end_session(), so no
  // tick of it follows the session's end.
  events->begin_exit();
  if (status_heartbeat_timer) status_heartbeat_timer->stop();
  usage->end_session(detect_install_kind());
  release_parse_folders_best_effort();
  // quit() only asks the event loop to end and then returns, so closeEvent still gets to accept
  // its event.
  QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (taskbar_progress) taskbar_progress->stop();
  run_exit_path();
  event->accept();
}

}  // namespace mml::app
