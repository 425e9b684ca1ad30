// The GUI side of the worker events: each event, in posting order, turned
// into the window's display (progress bar, notice bar, lists, dialogs,
// taskbar progress) and, at the end of a task, the return to idle with the
// usage events and local statistics of a finished export.
#include "app/window/task_controller.h"

#include <cmath>

#include <QTimer>

#include "app/tasks/completion_line.h"
#include "app/tasks/run_statistics.h"
#include "app/usage/usage_events.h"
#include "app/tasks/task_workers.h"
#include "app/window/main_window.h"
#include "app/window/window_services.h"
#include "app/window/window_view.h"
#include "foundation/time_helpers.h"
#include "ui/themed_dialog.h"

namespace mml::app {

using ui::show_error_message;
using ui::show_info_message;
using ui::show_warning_message;

void TaskController::handle_event(const UiEvent& event) {
  using K = UiEventType;
  switch (event.type) {
    case K::Log: return handle_log(ui_event_payload<K::Log>(event));
    case K::Progress: return handle_progress(ui_event_payload<K::Progress>(event));
    case K::ScanProgress: return handle_scan_progress(ui_event_payload<K::ScanProgress>(event));
    case K::ScanResult: return handle_scan_result(ui_event_payload<K::ScanResult>(event), event);
    case K::ScanNoValidTxt: return handle_scan_no_valid_txt(ui_event_payload<K::ScanNoValidTxt>(event), event);
    case K::Done: return handle_done(ui_event_payload<K::Done>(event), event);
    case K::ConversionPhase: return handle_conversion_phase(ui_event_payload<K::ConversionPhase>(event));
    case K::StartupSyncDone: return services.handle_startup_sync_done(ui_event_payload<K::StartupSyncDone>(event));
    case K::UsageQueueDone:
    case K::UsageQueueError:
    case K::UsageFlushDone:
    case K::UsageFlushError: return services.handle_usage_thread_end(event);
    case K::UpdateDownloadDone:
      return services.handle_update_download_end(true, ui_event_payload<K::UpdateDownloadDone>(event));
    case K::UpdateDownloadError:
      return services.handle_update_download_end(false, ui_event_payload<K::UpdateDownloadError>(event));
    case K::Error: return handle_error(ui_event_payload<K::Error>(event), event);
  }
}

void TaskController::handle_log(const LogEntry& entry) {
  const std::string text = repair_utf8_text(entry.text);
  view.append_log_line(QString::fromStdString(text));
  if (entry.severity == 1) report_client_log(text, entry.diagnostic_code);
}

void TaskController::end_task(const UiEvent& event, const QString& status, const std::function<void()>& finish) {
  busy = false;
  // Whatever throws below, the buttons come back and the heartbeats say
  // "idle" again: the window returns to idle here and the exception goes on
  // to the drain's log line.
  struct ReturnToIdle {
    TaskController* tasks;
    const QString& status;
    bool done = false;
    ~ReturnToIdle() {
      if (done) return;
      tasks->scan_running = false;
      tasks->set_task_running(false, status, false);
      try {
        tasks->services.report_client_status("idle");
      } catch (...) {
        // Only the status event is lost; the window is idle either way.
        tasks->events->post_caught_error("客户端状态上报失败：", "client_status_error");
      }
    }
  } guard{this, status};
  if (task_end_hook) task_end_hook(event);
  finish();
  guard.done = true;
}

void TaskController::handle_progress(const ProgressUpdate& update) {
  view.show_progress_determinate();
  progress.report_progress(update.percent, work_now_ns(), update.work_left_seconds);
  if (!progress.has_estimate()) view.set_notice_text(QString::fromStdString(progress.reported_status_text()));
  view.show_status(QString::fromStdString(update.text));
  view.set_taskbar_progress(view.progress_value());
}

void TaskController::handle_scan_progress(const ScanProgressInfo& progress) {
  const int target = scan_progress_target(progress);
  const int shown = scan_easing.step(target, steady_now_ns());
  view.set_notice_text(QString::fromStdString(scan_progress_text(progress.completed, progress.total, shown)));
  view.set_taskbar_progress(shown);
}

void TaskController::handle_scan_result(ScanResultPayload& result, const UiEvent& event) {
  const QString status = QString::fromStdString("扫描完成：" + std::to_string(result.txt_files.size()) + " 个 TXT，" +
                                                std::to_string(result.report_names.size()) + " 种可解析报表。");
  end_task(event, status, [&] {
    view.take_scan_result(result);
    scan_elapsed_seconds = steady_seconds_since(scan_started_ns);
    scan_running = false;
    services.report_scan_action(ScanActionFigures{"success", scan_elapsed_seconds,
                                         static_cast<std::int64_t>(result.txt_found_count),
                                         static_cast<std::int64_t>(view.scanned_txt_files().size()),
                                         static_cast<std::int64_t>(result.report_names.size()),
                                         static_cast<std::int64_t>(result.txt_total_bytes), result.mml_commands,
                                         result.report_names});
    services.report_client_status("idle");
    view.rebuild_txt_list();
    set_task_running(false, status, false);
    view.complete_taskbar_progress();
    view.set_notice_text(QString());
    events->post_log("扫描完成，发现 " + std::to_string(result.report_names.size()) + " 种可解析报表。", 0, "");
  });
}

void TaskController::handle_scan_no_valid_txt(const ScanResultPayload& result, const UiEvent& event) {
  const QString status = QString::fromUtf8("无有效TXT文件，请核查路径是否正确！");
  end_task(event, status, [&] {
    scan_elapsed_seconds = steady_seconds_since(scan_started_ns);
    scan_running = false;
    services.report_scan_action(ScanActionFigures{"no_valid_txt", scan_elapsed_seconds,
                                         static_cast<std::int64_t>(result.txt_found_count), 0, 0, 0, {}, {}});
    services.report_client_status("idle");
    view.forget_scan_result();
    view.rebuild_txt_list();
    set_task_running(false, status, false);
    view.fail_taskbar_progress();
    view.set_notice_text(QString());
  });
  // A scan still running when the window closed has no one to answer.
  if (events->exit_begun()) return;
  show_warning_message(&window, status);
}

void TaskController::handle_done(const DonePayload& done, const UiEvent& event) {
  const QString status = QString::fromStdString(done.summary_text);
  const double elapsed = steady_seconds_since(done.started_at_ns);
  end_task(event, status, [&] {
    const Json stats = run_timing_statistics(done.summaries, done.input_files, done.split_mode, elapsed);
    Json usage = export_action_event(services.session(), stats, scan_elapsed_seconds);
    set_average_speed_members(usage, done.local_parse_perf);
    services.queue_usage_event(usage);
    services.report_client_status("idle");
    set_task_running(false, status, false);
  });
  // An export past its last progress check when the window closed keeps its
  // outputs and is recorded, but brings neither the window nor a summary back.
  if (events->exit_begun()) return;
  view.set_notice_text(QString::fromStdString(completion_line_text(done.summaries, done.input_files, elapsed)));
  if (!completion_line_timer) {
    completion_line_timer = new QTimer(this);
    completion_line_timer->setSingleShot(true);
    connect(completion_line_timer, &QTimer::timeout, this, [this] {
      if (!busy && !scan_running) view.set_notice_text(QString());
    });
  }
  completion_line_timer->start(12000);
  view.show_progress_full();
  view.complete_taskbar_progress();
  window.bring_to_front();
  show_info_message(&window, status);
  view.reset_taskbar_progress();
}

void TaskController::handle_conversion_phase(const ConversionPhaseUpdate& update) {
  progress.enter_phase(update.phase, work_now_ns());
  update_estimate_display(0);
  switch (update.phase) {
    case ConversionPhase::writing:
      services.queue_usage_event(parse_phase_completed_event(services.session(), conversion_phase_document(update)));
      break;
    case ConversionPhase::parsing:
      break;
  }
  services.report_client_status(conversion_phase_name(update.phase));
}

void TaskController::handle_error(const std::string& message, const UiEvent& event) {
  const QString status = QString::fromUtf8("任务失败，请查看日志。");
  std::optional<std::filesystem::path> report;
  end_task(event, status, [&] {
    if (scan_running) {
      scan_elapsed_seconds = steady_seconds_since(scan_started_ns);
      scan_running = false;
      services.report_scan_action(ScanActionFigures{"error", scan_elapsed_seconds, 0, 0, 0, 0, {}, {}});
    }
    services.report_client_status("idle");
    // A failure after the window closed is the exit's doing (a stopped or
    // released export): no report beside the user's files.
    if (!events->exit_begun()) report = write_error_report(message);
    set_task_running(false, status, false);
  });
  // A failed task leaves the taskbar in its error state, as a scan without
  // captures does, instead of a progress that keeps running.
  view.fail_taskbar_progress();
  view.set_notice_text(QString());
  view.append_log_line(QString::fromStdString(message));
  report_client_log(message, "conversion_failed", report);
  // Every failed scan and export ends here: the dialog names the cause and
  // the report just written, since the log pane is never shown. Once the
  // window has closed there is no one to answer it.
  if (events->exit_begun()) return;
  show_error_message(&window, QString::fromStdString(task_failure_dialog_text(message, report)));
}

}  // namespace mml::app
