// mml::app::MainWindow: the one window of the graphical application. A
// frameless, resizable main window that owns all state of the graphical run:
// the cloud client, the event channel its workers post to, the usage-event
// buffers, the scan results, the progress-estimate state and every widget.
//
// The window's members are built across several files, one per concern:
// main_window.cpp (object, frame, event channel, running state),
// main_window_layout.cpp (widget tree, restyling), main_window_lists.cpp
// (scan command and selection lists), main_window_export.cpp (export
// command), main_window_dispatch.cpp (the GUI side of worker events),
// main_window_icons.cpp (skin icons and the hero logo) and
// main_window_services.cpp (usage, update and exit services).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QLabel>
#include <QMainWindow>
#include <QString>

#include "app/tasks/error_report.h"
#include "app/tasks/event_channel.h"
#include "app/tasks/progress_estimate.h"
#include "app/update/update_flow.h"
#include "app/usage/usage_recorder.h"
#include "foundation/json.h"

class QAbstractButton;
class QDialog;
class QFrame;
class QHBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace mml {
class CloudClient;
}

namespace mml::ui {
enum UpdatePopupAction : int;
class CaptionBar;
class MarqueeBar;
class ScrollableCheckGroup;
class SelectAllCheckBox;
class SkinSwitchButton;
class TaskbarWaterProgress;
}  // namespace mml::ui

namespace mml::app {

class FrameEventFilter;

// A label with a click handler (the update notice).
class ClickableLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> on_click;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// A row of the options line: its widget and layout, led by a field label.
struct FieldRow {
  QWidget* row = nullptr;
  QHBoxLayout* layout = nullptr;
};
FieldRow make_field_row(QWidget* parent, const QString& label, int label_width, int row_width);

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow();
  ~MainWindow() override;

  void fit_to_screen();
  // The log sink of the converter and the taskbar progress; any thread.
  void on_log_line(const std::string& text);

  // Event channel (any thread) and its drain (GUI thread).
  void post_event(std::string type, UiEventPayload payload);
  void post_log(std::string text, int severity, std::string diagnostic_code);
  void drain_events();
  void handle_event(const UiEvent& event);
  const std::shared_ptr<EventChannel>& event_channel() const { return events; }

  // Layout.
  void build_ui();
  QFrame* build_hero_banner();
  QWidget* build_directory_row(const QString& label, QLineEdit** field, const QString& caption, bool also_fill_output);
  QWidget* build_options_row();
  QWidget* build_action_row();
  QWidget* build_check_group(QWidget* parent, const QString& title, ui::ScrollableCheckGroup** group,
                             ui::SelectAllCheckBox** select_all);
  void choose_directory(QLineEdit* field, const QString& caption, bool also_fill_output);
  void open_product_page();
  std::vector<std::u32string> report_names_of_ticked_files() const;
  bool compress_output_checked() const;
  void apply_skin_styles();

  // Scan command and selection lists.
  void start_scan();
  void rebuild_txt_list();
  void rebuild_report_list();
  void update_check_counts();
  void sync_select_all_boxes();
  std::vector<std::filesystem::path> ticked_txt_files() const;
  void select_all_clicked(ui::ScrollableCheckGroup* group);

  // Export command.
  void start_conversion();
  void derive_output_dir();
  void refresh_result_name();
  std::vector<std::string> ticked_formats() const;
  static std::string primary_format(const std::vector<std::string>& formats);

  // Progress and estimate display.
  void set_task_running(bool running, const QString& status, bool indeterminate);
  void smooth_progress();
  void update_estimate_display(double blend);
  void calibrate_progress_rate(double elapsed_seconds);
  void bring_to_front();

  // Error reports: the window's fields, options and selections as they are now.
  ErrorReportSnapshot error_report_snapshot() const;
  std::optional<std::filesystem::path> write_error_report(const std::string& failure_text);
  std::vector<std::filesystem::path> error_report_folders() const;

  // Usage events (GUI side), through the usage recorder.
  void queue_usage_event(Json event);
  void start_usage_flush();
  void send_status_heartbeat();
  void report_client_status(const std::string& status);
  void report_scan_action(const ScanActionFigures& figures);
  void report_client_log(const std::string& text, int severity, const std::string& diagnostic_code);
  // Software update and the exit path.
  bool check_update_gate();
  void start_startup_sync();
  void show_update_notice(const Json& status);
  void show_software_update_popup_if_needed(const Json& status);
  void on_update_action(ui::UpdatePopupAction action, bool force);
  void start_update_download(const Json& status);
  void run_exit_path();
  // The usage, start-up sync and installer download events.
  void handle_service_event(const UiEvent& event);

  // Skin icons and the hero logo.
  void apply_skin_icons();
  static void icon_export_worker(QString app_data, QString skin_key, QImage image);
  void advance_logo_animation();

  // Called with every task-ending event right after the busy flag is
  // cleared; tests make it throw to show the window still returns to idle.
  std::function<void(const UiEvent&)> task_end_hook;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class MainWindowProbe;  // the window tests' read-outs

  // Ends a task: busy cleared, the hook, then `finish`; whatever happens in
  // between, the window is idle with `status` afterwards.
  void end_task(const UiEvent& event, const QString& status, const std::function<void()>& finish);
  void handle_progress(const ProgressUpdate& update);
  void handle_scan_progress(const Json& progress);
  void handle_scan_result(ScanResultPayload& result, const UiEvent& event);
  void handle_scan_no_valid_txt(const ScanResultPayload& result, const UiEvent& event);
  void handle_done(const DonePayload& done, const UiEvent& event);
  void handle_conversion_phase(const Json& phase_document);
  void handle_error(const std::string& message, const UiEvent& event);
  // The update gate, then the refusal while a task runs.
  bool may_start_task();
  void set_notice_text(const QString& text);
  void set_busy_widgets_enabled(bool enabled);
  std::vector<std::string> ticked_labels(const ui::ScrollableCheckGroup* group) const;
  bool task_running() const;

 public:
  // State, in the order the window's description lists it.
  bool restore_after_minimize = false;
  QDialog* update_progress_dialog = nullptr;
  // The cloud-online flag, the client-log buffer, the pending usage events
  // with their mutex, the client status, the writer and upload flags and the
  // exit flag.
  std::unique_ptr<UsageRecorder> usage;
  QTimer* status_heartbeat_timer = nullptr;
  std::int64_t scan_started_ns = 0;
  bool scan_running = false;
  double scan_elapsed_seconds = 0.0;
  // Shared so that detached usage and sync threads keep it alive.
  std::shared_ptr<CloudClient> cloud;
  bool startup_sync_running = false;
  bool busy = false;
  // session_id, opened_at_utc and opened_at_local.
  UsageSession session;
  std::vector<std::string> planned_outputs;
  // update_status, update_page_url, force_update_required, update_popup_shown.
  UpdateFlowState update_flow;
  std::vector<std::filesystem::path> txt_files;
  // Their sizes and shown names, from the scan's worker: the estimate of
  // an export and the file list need them for every file.
  std::vector<std::int64_t> txt_sizes;
  std::vector<std::string> txt_names;
  std::vector<std::u32string> report_names;
  std::vector<std::pair<std::filesystem::path, std::vector<std::u32string>>> file_reports;
  std::map<std::string, bool> report_ticked;
  // The event queue and its mutex, shared with every worker and closed by
  // the destructor.
  std::shared_ptr<EventChannel> events;
  QTimer* event_pump_timer = nullptr;
  QLineEdit* input_dir_edit = nullptr;
  QLineEdit* output_dir_edit = nullptr;
  QLineEdit* result_name_edit = nullptr;
  std::map<std::string, QAbstractButton*> split_mode_buttons;
  std::map<std::string, QAbstractButton*> compress_buttons;
  std::map<std::string, QAbstractButton*> format_buttons;
  QPushButton* scan_button = nullptr;
  QPushButton* export_button = nullptr;
  QProgressBar* progress_bar = nullptr;
  QTimer* progress_timer = nullptr;
  // est_*_seconds, the bands, run_started_ns, phase, export_file_count,
  // last_shown_percent, displayed/reported percent, est_total_seconds,
  // shown_remaining_seconds, calib_percent, projected_total_seconds,
  // rate_known and last_tick_ns.
  ProgressEstimate progress;
  // scan_displayed_percent and scan_tick_ns.
  ScanEasing scan_easing;
  QLabel* status_label = nullptr;
  ClickableLabel* update_notice_label = nullptr;
  QPlainTextEdit* log_view = nullptr;
  ui::ScrollableCheckGroup* txt_group = nullptr;
  ui::ScrollableCheckGroup* report_group = nullptr;
  ui::SelectAllCheckBox* txt_select_all = nullptr;
  ui::SelectAllCheckBox* report_select_all = nullptr;
  std::vector<QWidget*> busy_disabled_widgets;
  ui::MarqueeBar* notice_bar = nullptr;
  ui::CaptionBar* caption_bar = nullptr;
  ui::SkinSwitchButton* skin_button = nullptr;
  QFrame* hero_frame = nullptr;
  QLabel* hero_logo_label = nullptr;
  QString icon_skin_id;
  QTimer* logo_timer = nullptr;
  double logo_clock_seconds = 0.0;
  bool logo_still_shown = false;
  std::int64_t logo_last_tick_ms = 0;
  QLabel* hero_title_label = nullptr;
  QLabel* hero_tagline_label = nullptr;
  QFrame* hero_separator = nullptr;
  QLabel* hero_notice_label = nullptr;
  ui::TaskbarWaterProgress* taskbar_progress = nullptr;
  std::string split_mode = "partial";
  std::string compress_choice = "no";
  FrameEventFilter* frame_filter = nullptr;
};

// Steady-clock nanoseconds, the clock of every task duration.
std::int64_t steady_now_ns();

}  // namespace mml::app
