// mml::app::WindowView: what the main window shows. It builds the widget
// tree once (layout), keeps the two selection lists and their ticks, the
// option choices, the skin icons and the hero logo's animation, and restyles
// the hand-styled widgets when the skin changes.
//
// The widgets belong to the window's widget tree; the view only points at
// them and keeps them to itself. The other parts of the window change what is
// shown through the view's operations below and start the user's commands
// through the callbacks handed to build_ui; only the test probe reads the
// widgets themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QLabel>
#include <QObject>
#include <QString>

#include "app/tasks/error_report.h"
#include "app/tasks/event_channel.h"
#include "engine/export_format.h"
#include "foundation/json.h"

class QAbstractButton;
class QFrame;
class QHBoxLayout;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace mml::ui {
class CaptionBar;
class MarqueeBar;
class ScrollableCheckGroup;
class SelectAllCheckBox;
class SkinSwitchButton;
class TaskbarWaterProgress;
}  // namespace mml::ui

namespace mml::app {

class FrameEventFilter;
class MainWindowProbe;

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

// The widgets the window's parts work with, set once by WindowView::build_ui.
struct WindowWidgets {
  QLineEdit* input_dir_edit = nullptr;
  QLineEdit* output_dir_edit = nullptr;
  QLineEdit* result_name_edit = nullptr;
  std::map<std::string, QAbstractButton*> split_mode_buttons;
  std::map<std::string, QAbstractButton*> compress_buttons;
  std::map<std::string, QAbstractButton*> format_buttons;
  QPushButton* scan_button = nullptr;
  QPushButton* export_button = nullptr;
  QProgressBar* progress_bar = nullptr;
  QLabel* status_label = nullptr;
  ClickableLabel* update_notice_label = nullptr;
  QPlainTextEdit* log_view = nullptr;
  ui::ScrollableCheckGroup* txt_group = nullptr;
  ui::ScrollableCheckGroup* report_group = nullptr;
  ui::SelectAllCheckBox* txt_select_all = nullptr;
  ui::SelectAllCheckBox* report_select_all = nullptr;
  // Disabled while a task runs.
  std::vector<QWidget*> busy_disabled_widgets;
  ui::MarqueeBar* notice_bar = nullptr;
  ui::CaptionBar* caption_bar = nullptr;
  ui::SkinSwitchButton* skin_button = nullptr;
  QFrame* hero_frame = nullptr;
  QLabel* hero_logo_label = nullptr;
  QLabel* hero_title_label = nullptr;
  QLabel* hero_tagline_label = nullptr;
  QFrame* hero_separator = nullptr;
  QLabel* hero_notice_label = nullptr;
  ui::TaskbarWaterProgress* taskbar_progress = nullptr;
};

// What the view's buttons and the update notice start.
struct ViewCommands {
  std::function<void()> scan;
  std::function<void()> export_files;
  std::function<void()> open_product_page;
};

class WindowView : public QObject, private WindowWidgets {
 public:
  explicit WindowView(QMainWindow* window);

  // The widget tree as the window's central widget.
  void build_ui(ViewCommands commands);
  // The taskbar progress (its log lines go to `events`), the skin icons and
  // the 100 ms logo animation; after build_ui.
  void start_decorations(const std::shared_ptr<EventChannel>& events);
  // The frameless window's move and resize filter, hit-testing against the
  // caption bar; after build_ui. The window installs it on the application.
  FrameEventFilter* make_frame_filter();
  // The caption bar's maximise button after the window's state changed.
  void refresh_maximize_button();

  void apply_skin_styles();
  void set_notice_text(const QString& text);
  // The notice bar's items and the update page it links, from the cloud
  // configuration.
  void apply_notice_config(const Json& config, const std::string& update_page_url);
  // The clickable update notice beside the notice bar, shown with `text` or hidden.
  void show_update_notice(const QString& text);
  void hide_update_notice();
  void set_busy_widgets_enabled(bool enabled);

  // A task's display. Running or idle, with the status text: idle puts the
  // bar at 0 and refreshes the result name; running shows a busy bar when
  // `indeterminate`, else the bar at 1 of 100.
  void set_task_running(bool running, const QString& status, bool indeterminate);
  void show_progress_busy();
  void show_progress_determinate();
  // The bar at `value`, set only when it changes.
  void show_progress(int value);
  void show_progress_full();
  int progress_value() const;
  // The hidden status label and log, which collect text. A log line before
  // build_ui is dropped.
  void show_status(const QString& text);
  void append_log_line(const QString& line);
  void clear_log();
  // The taskbar progress, when there is one.
  void start_taskbar_progress();
  void set_taskbar_progress(int percent);
  void complete_taskbar_progress();
  void fail_taskbar_progress();
  void reset_taskbar_progress();
  // Its animation ended and the window icon restored, as the window closes.
  void stop_taskbar_progress();

  // The folder and name fields, trimmed, and their rewriting.
  std::string input_dir_text() const;
  void set_input_dir_text(const std::string& text);
  std::string output_dir_text() const;
  void set_output_dir_text(const std::string& text);
  std::string result_name_text() const;
  void set_result_name_text(const std::string& text);
  std::vector<std::string> ticked_report_labels() const;
  // The fields, options and selections of an error report, as they are now.
  ErrorReportSnapshot choices_snapshot() const;

  // Options and selections as the user left them.
  SplitMode chosen_split_mode() const { return split_mode; }
  bool chosen_compression() const { return compress_output; }
  // The ticked format buttons, read as formats, in the buttons' order.
  std::vector<ExportFormat> ticked_formats() const;
  static ExportFormat primary_format(const std::vector<ExportFormat>& formats);
  void refresh_result_name();
  std::vector<std::string> ticked_labels(const ui::ScrollableCheckGroup* group) const;
  // The output folder derived from the input folder.
  void derive_output_dir();

  // The last scan's result and the lists built from it.
  const std::vector<std::filesystem::path>& scanned_txt_files() const { return txt_files; }
  // Takes the scan's lists over rather than copying tens of thousands of
  // paths on the GUI thread.
  void take_scan_result(ScanResultPayload& result);
  void forget_scan_result();
  // The bytes of the ticked files as the scan measured them.
  std::int64_t ticked_txt_bytes() const;
  // The ticked files' paths as text, in list order.
  std::vector<std::filesystem::path::string_type> ticked_txt_file_texts() const;
  // Both lists and the scan result emptied, as a new scan starts.
  void clear_lists();
  void rebuild_txt_list();

 private:
  friend class MainWindowProbe;

  // The test probe's reach into the widgets.
  const WindowWidgets& widgets() const { return *this; }

  // A task runs while the taskbar progress is active.
  bool task_running() const;

  // The parts of the widget tree, top to bottom, in the order build_ui makes them.
  struct OptionGroup;
  QWidget* build_caption_bar(QWidget* root);
  QWidget* build_content(QWidget* root);
  QWidget* build_selection_row(QWidget* content);
  QWidget* build_bottom_bar(QWidget* root);
  // The status label and the log: hidden, they only collect text.
  void build_hidden_status(QWidget* content);
  QFrame* build_hero_banner();
  QWidget* build_directory_row(const QString& label, QLineEdit** field, const QString& caption, bool also_fill_output);
  std::vector<OptionGroup> option_groups();
  QWidget* build_options_row();
  QWidget* build_option_group(QWidget* row, const OptionGroup& group);
  QWidget* build_result_name_row(QWidget* row);
  QWidget* build_action_row();
  QWidget* build_check_group(QWidget* parent, const QString& title, ui::ScrollableCheckGroup** group,
                             ui::SelectAllCheckBox** select_all);
  void choose_directory(QLineEdit* field, const QString& caption, bool also_fill_output);
  std::vector<std::u32string> report_names_of_ticked_files() const;
  void rebuild_report_list();
  void update_check_counts();
  void sync_select_all_boxes();
  void select_all_clicked(ui::ScrollableCheckGroup* group);

  // Skin icons and the hero logo.
  void apply_skin_icons();
  static void icon_export_worker(QString app_data, QString skin_key, QImage image);
  void advance_logo_animation();

  QMainWindow* window;
  ViewCommands commands;
  std::vector<std::filesystem::path> txt_files;
  // Their sizes and shown names, from the scan's worker: the estimate of an
  // export and the file list need them for every file.
  std::vector<std::int64_t> txt_sizes;
  std::vector<std::string> txt_names;
  std::vector<std::u32string> report_names;
  std::vector<std::pair<std::filesystem::path, std::vector<std::u32string>>> file_reports;
  std::map<std::string, bool> report_ticked;
  // Read from the option buttons' keys when one is clicked.
  SplitMode split_mode = SplitMode::partial;
  bool compress_output = false;
  QString icon_skin_id;
  QTimer* logo_timer = nullptr;
  double logo_clock_seconds = 0.0;
  bool logo_still_shown = false;
  std::int64_t logo_last_tick_ms = 0;
};

}  // namespace mml::app
