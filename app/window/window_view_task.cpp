// What a running task shows, as operations of the view: the running state
// with its progress bar, the status and the log (both hidden, they collect
// text), the taskbar progress, and the fields a command reads and rewrites.
// The task controller changes the window only through these.
#include "app/window/window_view.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "ui/qt_text.h"
#include "ui/scrollable_check_group.h"
#include "ui/taskbar_water_progress.h"

namespace mml::app {

using ui::field_text;
using ui::qstring_to_utf8;

// Puts the window into one of three states. Stopped gives enabled widgets and a bar at 0 of 100;
// running gives disabled widgets and either a busy bar or one at 1 of 100. The status text is set
// in all three.
void WindowView::set_task_running(bool running, const QString& status, bool indeterminate) {
  if (status_label) status_label->setText(status);
  set_busy_widgets_enabled(!running);
  if (!running) {
    refresh_result_name();
    if (progress_bar) progress_bar->setRange(0, 100);
    if (progress_bar) progress_bar->setValue(0);
    return;
  }
  // An empty range, 0 to 0, is how Qt is told to draw a moving busy bar, so no value is set here.
  if (indeterminate) {
    if (progress_bar) progress_bar->setRange(0, 0);
    return;
  }
  if (progress_bar) progress_bar->setRange(0, 100);
  if (progress_bar) progress_bar->setValue(1);
}

// Going busy loses the position: a bar at 40 falls outside the range 0 to 0, so Qt resets it.
// show_progress_determinate then restores the range but not the 40; the next show_progress has to
// supply a value.
void WindowView::show_progress_busy() { progress_bar->setRange(0, 0); }

void WindowView::show_progress_determinate() { progress_bar->setRange(0, 100); }

// A repeated value stops here. Qt ignores a value outside the range, so 120 on a 0 to 100 bar
// leaves it where it was.
void WindowView::show_progress(int value) {
  if (progress_bar && progress_bar->value() != value) progress_bar->setValue(value);
}

// Restores the range as well as the value, so it also ends a busy bar.
void WindowView::show_progress_full() {
  progress_bar->setRange(0, 100);
  progress_bar->setValue(100);
}

int WindowView::progress_value() const { return progress_bar->value(); }

void WindowView::show_status(const QString& text) { status_label->setText(text); }

// Each call starts a new paragraph, so the line needs no newline at its end.
void WindowView::append_log_line(const QString& line) {
  if (log_view) log_view->appendPlainText(line);
}

void WindowView::clear_log() { log_view->clear(); }

// Like the other taskbar calls below, does nothing when there is no taskbar_progress, so callers
// need not check.
void WindowView::start_taskbar_progress() {
  if (taskbar_progress) taskbar_progress->start();
}

void WindowView::set_taskbar_progress(int percent) {
  if (taskbar_progress) taskbar_progress->set_progress(percent);
}

void WindowView::complete_taskbar_progress() {
  if (taskbar_progress) taskbar_progress->complete();
}

void WindowView::fail_taskbar_progress() {
  if (taskbar_progress) taskbar_progress->fail();
}

void WindowView::reset_taskbar_progress() {
  if (taskbar_progress) taskbar_progress->reset();
}

void WindowView::stop_taskbar_progress() {
  if (taskbar_progress) taskbar_progress->stop();
}

std::string WindowView::input_dir_text() const { return field_text(input_dir_edit); }

// setText emits textChanged but not textEdited, so a slot on the latter does not run for this
// change.
void WindowView::set_input_dir_text(const std::string& text) { input_dir_edit->setText(QString::fromStdString(text)); }

std::string WindowView::output_dir_text() const { return field_text(output_dir_edit); }

void WindowView::set_output_dir_text(const std::string& text) {
  output_dir_edit->setText(QString::fromStdString(text));
}

std::string WindowView::result_name_text() const { return field_text(result_name_edit); }

void WindowView::set_result_name_text(const std::string& text) {
  result_name_edit->setText(QString::fromStdString(text));
}

std::vector<std::string> WindowView::ticked_report_labels() const { return ticked_labels(report_group); }

// Copies the choices as they stand at the call. A missing field gives an empty string.
ErrorReportSnapshot WindowView::choices_snapshot() const {
  ErrorReportSnapshot s;
  s.input_dir_text = input_dir_edit ? qstring_to_utf8(input_dir_edit->text()) : std::string();
  s.output_dir_text = output_dir_edit ? qstring_to_utf8(output_dir_edit->text()) : std::string();
  s.result_name_text = result_name_edit ? qstring_to_utf8(result_name_edit->text()) : std::string();
  s.split_mode = chosen_split_mode();
  s.compress_output = chosen_compression();
  s.formats = export_format_names(ticked_formats());
  // These are the row labels, in row order, not the full paths that ticked_txt_file_texts returns.
  s.selected_txt_files = ticked_labels(txt_group);
  s.selected_reports = ticked_labels(report_group);
  return s;
}

}  // namespace mml::app
