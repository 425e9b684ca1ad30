// The GUI side of the worker events: each event, in posting order, turned
// into the window's display (progress bar, notice bar, lists, dialogs,
// taskbar progress) and, at the end of a task, the return to idle with the
// usage events and local statistics of a finished export.
#include "app/window/main_window.h"

#include <cmath>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>

#include "app/tasks/completion_line.h"
#include "app/tasks/run_statistics.h"
#include "app/usage/usage_events.h"
#include "app/tasks/task_workers.h"
#include "cloud/cloud_client.h"
#include "ui/marquee_bar.h"
#include "ui/taskbar_water_progress.h"
#include "ui/themed_dialog.h"

namespace mml::app {

using ui::show_error_message;
using ui::show_info_message;
using ui::show_warning_message;

namespace {

// Turns worker events into changes of the window on the GUI side. handle_event picks a handler by
// the event's type string and passes it the typed payload. The handlers that finish a scan or
// export go through end_task, which runs their closing steps and brings the window back to idle
// even if one of them throws. Progress and phase events only update the display, the estimate and
// the reported status. The handlers share the busy and scan_running flags, the file lists of the
// last scan and its elapsed time, which the next export's usage event reads.
double seconds_since(std::int64_t start_ns) { return static_cast<double>(steady_now_ns() - start_ns) / 1e9; }

template <typename T>
const T& payload_of(const UiEvent& event) {
  return std::get<T>(event.payload);  // the wrong kind throws bad_variant_access
}

}  // namespace

// An event whose type matches no branch is ignored. Where a branch reads a payload, a wrong kind
// throws before the handler has changed anything.
void MainWindow::handle_event(const UiEvent& event) {
  const std::string& type = event.type;
  if (type == "log") {
    const LogEntry& entry = payload_of<LogEntry>(event);
    const std::string text = repair_utf8_text(entry.text);
    log_view->appendPlainText(QString::fromStdString(text));
    // Only severity 1 lines go on to the usage log, in the same repaired text the pane shows.
    if (entry.severity == 1) report_client_log(text, 1, entry.diagnostic_code);
  } else if (type == "progress") {
    handle_progress(payload_of<ProgressUpdate>(event));
  } else if (type == "scan_progress") {
    handle_scan_progress(payload_of<Json>(event));
  } else if (type == "scan_result") {
    // The event is const but the object behind its pointer is not, which lets handle_scan_result
    // move the lists out of it. The payload of "done" points to const data and is only read.
    handle_scan_result(*payload_of<std::shared_ptr<ScanResultPayload>>(event), event);
  } else if (type == "scan_no_valid_txt") {
    handle_scan_no_valid_txt(*payload_of<std::shared_ptr<ScanResultPayload>>(event), event);
  } else if (type == "done") {
    handle_done(*payload_of<std::shared_ptr<const DonePayload>>(event), event);
  } else if (type == "conversion_phase") {
    // rfind with position 0 can match only at the start, so this is a prefix test:
    // "usage_flush_done" passes, "my_usage_" does not.
    handle_conversion_phase(payload_of<Json>(event));
  } else if (type == "startup_sync_done" || type.rfind("usage_", 0) == 0 || type.rfind("update_download_", 0) == 0) {
    handle_service_event(event);
  } else if (type == "error") {
    handle_error(payload_of<std::string>(event), event);
  }
}

// Common ending of scan and export. finish must itself clear scan_running, report "idle" and call
// set_task_running, because the guard does so only when finish or the hook throws. In that case
// the caller's statements after end_task, such as its dialog, are skipped too.
void MainWindow::end_task(const UiEvent& event, const QString& status, const std::function<void()>& finish) {
  busy = false;
  // Whatever throws below, the buttons come back and the heartbeats say
  // "idle" again: the window returns to idle here and the exception goes on
  // to the drain's log line.
  struct ReturnToIdle {
    MainWindow* window;
    const QString& status;
    bool done = false;
    ~ReturnToIdle() {
      if (done) return;
      window->scan_running = false;
      window->set_task_running(false, status, false);
      try {
        // This may run while another exception unwinds the stack; one escaping the destructor
        // would terminate the program.
        window->report_client_status("idle");
      } catch (...) {
        // Only the status event is lost; the window is idle either way.
      }
    }
  } guard{this, status};
  // The hook runs before finish, so it sees busy already false but the lists and scan_running
  // still as the task left them.
  if (task_end_hook) task_end_hook(event);
  finish();
  guard.done = true;
}

// The notice bar shows the worker's own percentage only while no estimate exists. The taskbar
// copies the value of the progress bar, not update.percent, so the two agree.
void MainWindow::handle_progress(const ProgressUpdate& update) {
  progress_bar->setRange(0, 100);
  progress.reported_percent = clamp_percent(update.percent);
  calibrate_progress_rate(progress.seconds_since_start(steady_now_ns()));
  if (!progress.has_estimate()) {
    set_notice_text(QString::fromStdString(progress_status_text(progress.phase_label(), progress.export_file_count,
                                                                static_cast<int>(progress.reported_percent), 0)));
  }
  status_label->setText(QString::fromStdString(update.text));
  if (taskbar_progress) taskbar_progress->set_progress(progress_bar->value());
}

void MainWindow::handle_scan_progress(const Json& document) {
  const int target = scan_progress_target(document);
  // The eased value, not the raw target, feeds both the notice text and the taskbar.
  const int shown = scan_easing.step(target, steady_now_ns());
  set_notice_text(QString::fromStdString(
      scan_progress_text(document["completed"].as_int64(), document["total"].as_int64(), shown)));
  if (taskbar_progress) taskbar_progress->set_progress(shown);
}

void MainWindow::handle_scan_result(ScanResultPayload& result, const UiEvent& event) {
  // Built before end_task because the lambda moves txt_files out of the result; afterwards its
  // size could no longer be relied on.
  const QString status = QString::fromStdString("扫描完成：" + std::to_string(result.txt_files.size()) + " 个 TXT，" +
                                                std::to_string(result.report_names.size()) + " 种可解析报表。");
  end_task(event, status, [&] {
    txt_files = std::move(result.txt_files);
    // Copied, not moved: the figures below still read result.report_names, while the file count is
    // taken from the member that received the list.
    report_names = result.report_names;
    file_reports = std::move(result.file_reports);
    txt_sizes = std::move(result.txt_sizes);
    txt_names = std::move(result.txt_names);
    scan_elapsed_seconds = seconds_since(scan_started_ns);
    scan_running = false;
    report_scan_action(ScanActionFigures{"success", scan_elapsed_seconds,
                                         static_cast<std::int64_t>(result.txt_found_count),
                                         static_cast<std::int64_t>(txt_files.size()),
                                         static_cast<std::int64_t>(result.report_names.size()),
                                         static_cast<std::int64_t>(result.txt_total_bytes), result.mml_commands,
                                         result.report_names});
    report_client_status("idle");
    rebuild_txt_list();
    set_task_running(false, status, false);
    if (taskbar_progress) taskbar_progress->complete();
    set_notice_text(QString());
    post_log("扫描完成，发现 " + std::to_string(report_names.size()) + " 种可解析报表。", 0, "");
  });
}

void MainWindow::handle_scan_no_valid_txt(const ScanResultPayload& result, const UiEvent& event) {
  const QString status = QString::fromUtf8("无有效TXT文件，请核查路径是否正确！");
  end_task(event, status, [&] {
    scan_elapsed_seconds = seconds_since(scan_started_ns);
    scan_running = false;
    // Files found are still counted, but valid files, reports and bytes are reported as 0.
    report_scan_action(ScanActionFigures{"no_valid_txt", scan_elapsed_seconds,
                                         static_cast<std::int64_t>(result.txt_found_count), 0, 0, 0, {}, {}});
    report_client_status("idle");
    // The lists of an earlier scan are dropped, so the rebuilt list cannot offer files that this
    // scan did not confirm.
    txt_files.clear();
    txt_sizes.clear();
    txt_names.clear();
    report_names.clear();
    file_reports.clear();
    rebuild_txt_list();
    set_task_running(false, status, false);
    if (taskbar_progress) taskbar_progress->fail();
    set_notice_text(QString());
  });
  show_warning_message(this, status);
}

void MainWindow::handle_done(const DonePayload& done, const UiEvent& event) {
  const QString status = QString::fromStdString(done.summary_text);
  // Read once, so the statistics and the completion line give the same duration. A start at
  // 5,000,000,000 ns and a clock at 17,500,000,000 ns give 12.5 seconds.
  const double elapsed = seconds_since(done.started_at_ns);
  end_task(event, status, [&] {
    const Json stats = run_timing_statistics(done.summaries, done.input_files, done.split_mode, elapsed);
    Json usage = export_action_event(session, stats, scan_elapsed_seconds);
    // Has its own try so that a failure of the local statistics does not reach end_task's guard
    // and skip the queueing below.
    try {
      record_local_parse_statistics(*cloud, stats, elapsed, usage);
    } catch (...) {
      // The export's event is still queued, without the averages.
    }
    queue_usage_event(usage);
    report_client_status("idle");
    set_task_running(false, status, false);
  });
  set_notice_text(QString::fromStdString(completion_line_text(done.summaries, done.input_files, elapsed)));
  // The flags are read when the timer fires, so a task started within the 12 seconds keeps its own
  // notice. With this as context, Qt drops the call once the window is destroyed.
  QTimer::singleShot(12000, this, [this] {
    if (!busy && !scan_running) set_notice_text(QString());
  });
  progress_bar->setRange(0, 100);
  progress_bar->setValue(100);
  if (taskbar_progress) taskbar_progress->complete();
  bring_to_front();
  show_info_message(this, status);
  if (taskbar_progress) taskbar_progress->reset();
}

void MainWindow::handle_conversion_phase(const Json& document) {
  const std::string status = document.get_string("status", "");
  if (status != "parsing" && status != "writing") return;
  progress.phase = status;
  // -1 lies outside 0 to 100, so no percentage of the new phase can equal the value left by the
  // old one.
  progress.last_shown_percent = -1;
  update_estimate_display(0);
  // The start of writing marks the end of parsing, so the parse event is queued here, ahead of the
  // status change.
  if (status == "writing") queue_usage_event(parse_phase_completed_event(session, document));
  report_client_status(status);
}

void MainWindow::handle_error(const std::string& message, const UiEvent& event) {
  const QString status = QString::fromUtf8("任务失败，请查看日志。");
  end_task(event, status, [&] {
    // Scans and exports both fail through here. end_task clears busy but leaves scan_running,
    // which therefore still tells which one it was; a failed export sends no scan action.
    if (scan_running) {
      scan_elapsed_seconds = seconds_since(scan_started_ns);
      scan_running = false;
      report_scan_action(ScanActionFigures{"error", scan_elapsed_seconds, 0, 0, 0, 0, {}, {}});
    }
    report_client_status("idle");
    // Should writing the report throw, set_task_running below is not reached and the guard in
    // end_task brings the buttons back.
    write_error_report(message);
    set_task_running(false, status, false);
  });
  // A failed task leaves the taskbar in its error state, as a scan without
  // captures does, instead of a progress that keeps running.
  if (taskbar_progress) taskbar_progress->fail();
  set_notice_text(QString());
  // The full message goes to the log pane and the usage log, while the dialog only points to the
  // log.
  log_view->appendPlainText(QString::fromStdString(message));
  report_client_log(message, 1, "conversion_failed");
  show_error_message(this, QString::fromUtf8("任务失败，详细信息已经写入日志。"));
}

}  // namespace mml::app
