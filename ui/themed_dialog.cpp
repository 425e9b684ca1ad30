// Themed message dialogs.
#include "ui/themed_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/active_palette.h"
#include "ui/dialog_parts.h"
#include "ui/wrapping_label.h"
#include "ui/window_chrome.h"

namespace mml::ui {

namespace {

// Builds a frameless modal dialog, runs it and reduces the user's reaction to one yes or no. The
// constructor settles kind, accent and title first, since build_ui reads them, and positions the
// dialog last, once its contents can be measured. Buttons, the close button and the handled keys
// all lead to end_with, which records the answer before QDialog::accept or reject calls done. The
// free functions block in run_dialog and read the recorded answer after the event loop returns.
struct KindLook {
  const char* accent;
  const char* title;
};

// An unknown kind gets the info look, so the function has no failure case.
KindLook look_of(const QString& kind) {
  if (kind == QLatin1String("warning")) return {ActivePalette::WARNING_ACCENT, "操作提示"};
  if (kind == QLatin1String("success")) return {ActivePalette::SUCCESS_ACCENT, "导出完成"};
  if (kind == QLatin1String("error")) return {ActivePalette::ERROR_ACCENT, "处理失败"};
  return {ActivePalette::INFO_ACCENT, "提示信息"};
}

// Only "info" is open to promotion: an info text containing "已生成" becomes "success" and gets the
// title "导出完成", while a warning with the same text stays a warning.
QString success_rule(const QString& kind, const QString& message) {
  if (kind != QLatin1String("info")) return kind;
  for (const char* mark : {"导出完成", "已生成", "导出成功"})
    if (message.contains(QString::fromUtf8(mark))) return QStringLiteral("success");
  return kind;
}

}  // namespace

ThemedDialog::ThemedDialog(QWidget* parent, const QString& message_text, const QString& kind_text, bool ask_user)
    : QDialog(parent), message(message_text), kind(success_rule(kind_text, message_text)), ask(ask_user) {
  const KindLook look = look_of(kind);
  accent = QString::fromLatin1(look.accent);
  title = QString::fromUtf8(look.title);
  setWindowTitle(QStringLiteral("Tabrix"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setModal(true);
  setFixedWidth(480);
  // A dialog without a parent has nothing to cover: an overlay there would
  // be a stray top-level window.
  if (parent) {
    // The parent is restored before the overlay is made, so that a minimized window is back on
    // screen when it gets covered.
    restore_and_raise(parent);
    overlay = new ModalOverlay(parent);
  }
  build_ui();
  center_on_parent(this, parent);
  apply_rounded_corners(this);
}

// Covers a dialog destroyed without having ended. The overlay is held by a QPointer, so one that
// is already gone reads as null here.
ThemedDialog::~ThemedDialog() { remove_overlay(overlay); }

// A primary button uses the accent for both its normal and hover background, so it does not change
// under the mouse. The result is captured by value and reaches finish on the click: 0 is the
// refusing button, nonzero the agreeing one.
QPushButton* ThemedDialog::make_button(const QString& text, int result, bool primary) {
  using P = ActivePalette;
  const QString style =
      QStringLiteral("QPushButton { color: %1; background: %2; border: none; padding: 8px 28px; font-size: 10pt; "
                     "font-weight: bold; }QPushButton:hover { background: %3; }")
          .arg(primary ? QString::fromLatin1(P::ON_ACCENT) : QString::fromLatin1(P::TEXT_SOFT),
               primary ? accent : QString::fromLatin1(P::DIALOG_BUTTON_BG),
               primary ? accent : QString::fromLatin1(P::BUTTON_HOVER_BG));
  QPushButton* button = make_dialog_button(this, text, style);
  connect(button, &QPushButton::clicked, this, [this, result] { finish(result); });
  return button;
}

void ThemedDialog::build_ui() {
  const DialogShell shell = build_dialog_shell(this, accent);
  close_button = shell.close_button;
  // Closing a notice counts as confirmed, closing a question as refused; both end as rejected.
  connect(close_button, &QPushButton::clicked, this, [this] { end_with(!ask, false); });

  QVBoxLayout* body = add_dialog_body(shell);
  add_dialog_header(body, kind, accent, title);
  QHBoxLayout* card = add_message_card(body, accent);
  WrappingLabel* text = make_plain_label(
      message, QStringLiteral("color: %1; font-size: 10pt; background: transparent; border: none;")
                   .arg(QString::fromLatin1(ActivePalette::DIALOG_MESSAGE)));
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The folder of a summary and the report of a failure are for pasting
  // into a file manager.
  text->make_selectable();
  card->addWidget(text, 1);
  body->addSpacing(8);

  QHBoxLayout* buttons = add_button_row(shell.shell_layout);
  if (ask) {
    buttons->addWidget(make_button(QStringLiteral("确定"), 1, true));
    buttons->addWidget(make_button(QStringLiteral("取消"), 0, false));
  } else {
    buttons->addWidget(
        make_button(kind == QLatin1String("warning") ? QStringLiteral("我知道了") : QStringLiteral("确定"), 1, true));
  }
}

// In a question result 1 confirms and 0 refuses. A notice is confirmed whatever the result, which
// then selects only accept or reject.
void ThemedDialog::finish(int result) { end_with(ask ? result != 0 : true, result != 0); }

void ThemedDialog::end_with(bool answer, bool accept) {
  // Must be set before accept or reject, because both call done, which would otherwise reset the
  // answer to false.
  answered = true;
  confirmed = answer;
  remove_overlay(overlay);
  if (accept)
    QDialog::accept();
  else
    QDialog::reject();
}

void ThemedDialog::done(int result) {
  // Reached directly only by endings the dialog did not choose (a window
  // manager's close): those answer false.
  if (!answered) confirmed = false;
  remove_overlay(overlay);
  QDialog::done(result);
}

// Events claimed by the caption drag stop here. The drag state lives in members because one drag
// spans several events.
bool ThemedDialog::eventFilter(QObject* watched, QEvent* event) {
  if (handle_caption_drag(this, event, dragging, drag_offset)) return true;
  return QDialog::eventFilter(watched, event);
}

void ThemedDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      // Handled here because QDialog's own Escape would reject without setting answered, and a
      // dismissed notice would then report false.
      end_with(!ask, false);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      end_with(true, true);
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

namespace {

// The answer comes from is_confirmed, not from exec's code: a notice closed by its close button
// returns Rejected yet is confirmed.
bool run_dialog(QWidget* parent, const QString& message, const char* kind, bool ask) {
  ThemedDialog dialog(parent, message, QString::fromLatin1(kind), ask);
  dialog.exec();
  return dialog.is_confirmed();
}

}  // namespace

bool ask_confirmation(QWidget* parent, const QString& message) { return run_dialog(parent, message, "warning", true); }
void show_error_message(QWidget* parent, const QString& message) { run_dialog(parent, message, "error", false); }
void show_info_message(QWidget* parent, const QString& message) { run_dialog(parent, message, "info", false); }
void show_warning_message(QWidget* parent, const QString& message) { run_dialog(parent, message, "warning", false); }

}  // namespace mml::ui
