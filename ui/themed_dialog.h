// The product's message, warning, error and confirmation dialogs: frameless,
// skin-coloured, shown modally over a dimmed snapshot of the parent window.
// The four free functions are the only way the rest of the program raises
// one; the platform's message boxes are never used.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QString>

#include "ui/modal_overlay.h"

class QPushButton;

namespace mml::ui {

class ThemedDialog : public QDialog {
 public:
  // kind is "warning", "success", "error" or anything else (info); an info
  // message that reports a finished export becomes "success". ask makes a
  // confirmation with "确定" and "取消".
  ThemedDialog(QWidget* parent, const QString& message, const QString& kind, bool ask);
  ~ThemedDialog() override;

  bool is_confirmed() const { return confirmed; }
  QString kind_text() const { return kind; }
  QString title_text() const { return title; }
  QString accent_color() const { return accent; }

  QPushButton* make_button(const QString& text, int result, bool primary);
  void build_ui();
  // The button path of finishing: confirmed, overlay removed, dialog ended.
  void finish(int result);

  // Every ending, also a window manager's close, removes the overlay; an
  // ending that is not one of the dialog's own answers false.
  void done(int result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void end_with(bool answer, bool accept);

  QString message;
  QString kind;
  QString accent;
  QString title;
  bool ask = false;
  bool confirmed = false;
  bool answered = false;  // one of the dialog's own endings ran
  QPointer<ModalOverlay> overlay;
  QPoint drag_offset;
  bool dragging = false;
  QPushButton* close_button = nullptr;
};

bool ask_confirmation(QWidget* parent, const QString& message);
void show_error_message(QWidget* parent, const QString& message);
void show_info_message(QWidget* parent, const QString& message);
void show_warning_message(QWidget* parent, const QString& message);

}  // namespace mml::ui
