// mml::app::TaskController: the scan and the export of the main window. It
// checks a command, puts the window into its running state, starts the
// worker, dispatches the worker events the 150 ms drain hands it (the
// services' events go on to the services) and returns the window to idle at
// the end of every task.
//
// It owns the task state: the busy flag, the scan's timing, the planned
// outputs and the progress estimate with its 120 ms easing timer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

#include "app/tasks/error_report.h"
#include "app/tasks/event_channel.h"
#include "app/tasks/progress_estimate.h"
#include "engine/export_format.h"

class QTimer;

namespace mml::app {

class MainWindow;
class MainWindowProbe;
class WindowServices;
class WindowView;
struct DonePayload;
struct ScanResultPayload;

class TaskController : public QObject {
 public:
  TaskController(MainWindow& window, WindowView& view, WindowServices& services,
                 std::shared_ptr<EventChannel> events);

  // The commands of the scan and export buttons.
  void start_scan();
  void start_conversion();

  // One worker event, on the GUI thread, in posting order.
  void handle_event(const UiEvent& event);

  bool is_busy() const { return busy; }
  bool is_scanning() const { return scan_running; }

 private:
  friend class MainWindowProbe;

  struct ExportChoices;
  using PlannedOutputs = std::vector<std::pair<ExportFormat, std::filesystem::path>>;

  // The update gate, then the refusal while a task runs.
  bool may_start_task();
  // The steps of an export, in order; a step that returns false ends it
  // with the user told why, or with the user's no to an overwrite.
  ExportChoices read_export_choices() const;
  bool accept_export_choices(const ExportChoices& choices);
  PlannedOutputs plan_outputs(const ExportChoices& choices);
  bool confirm_overwrite(const PlannedOutputs& outputs);
  // Clears the log, resets the estimate and loads the server's.
  void load_estimate(std::size_t file_count, const std::vector<std::string>& format_names);
  void show_export_starting(std::size_t file_count);
  void start_conversion_worker(ExportChoices choices, const PlannedOutputs& outputs,
                               const std::vector<std::string>& format_names);
  void set_task_running(bool running, const QString& status, bool indeterminate);
  void smooth_progress();
  void update_estimate_display(double blend);

  // Error reports: the window's fields, options and selections as they are now.
  ErrorReportSnapshot error_report_snapshot() const;
  std::optional<std::filesystem::path> write_error_report(const std::string& failure_text);
  // A log text as a usage event carries it: the paths this window knows
  // (the chosen folders, the planned outputs, the report just written, the
  // user's home, the temporary and the program's folders) gone whole,
  // whatever blanks or letters their names hold, then any other path.
  void report_client_log(const std::string& text, const std::string& diagnostic_code,
                         const std::optional<std::filesystem::path>& report = std::nullopt);

  // Ends a task: busy cleared, the hook, then `finish`; whatever happens in
  // between, the window is idle with `status` afterwards.
  void end_task(const UiEvent& event, const QString& status, const std::function<void()>& finish);
  void handle_log(const LogEntry& entry);
  void handle_progress(const ProgressUpdate& update);
  void handle_scan_progress(const ScanProgressInfo& progress);
  void handle_scan_result(ScanResultPayload& result, const UiEvent& event);
  void handle_scan_no_valid_txt(const ScanResultPayload& result, const UiEvent& event);
  void handle_done(const DonePayload& done, const UiEvent& event);
  void handle_conversion_phase(const ConversionPhaseUpdate& update);
  void handle_error(const std::string& message, const UiEvent& event);

  MainWindow& window;
  WindowView& view;
  WindowServices& services;
  std::shared_ptr<EventChannel> events;

  bool busy = false;
  std::int64_t scan_started_ns = 0;
  bool scan_running = false;
  double scan_elapsed_seconds = 0.0;
  std::vector<std::string> planned_outputs;
  QTimer* progress_timer = nullptr;
  // Clears the completion line 12 s after the export that wrote it ended;
  // the next export's end restarts it, so its line lives its own 12 s.
  QTimer* completion_line_timer = nullptr;
  ProgressEstimate progress;
  // scan_displayed_percent and scan_tick_ns.
  ScanEasing scan_easing;
  // Called with every task-ending event right after the busy flag is
  // cleared; tests make it throw to show the window still returns to idle.
  std::function<void(const UiEvent&)> task_end_hook;
};

}  // namespace mml::app
