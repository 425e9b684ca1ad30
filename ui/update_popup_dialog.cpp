// The update prompt.
#include "ui/update_popup_dialog.h"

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

// Builds the upgrade prompt and turns the user's reaction into one action for the owner. The
// required flag selects the heading, the hint, the second button's text and what declining means.
// Buttons and handled keys go through finish, which delivers the action and then accepts; done
// also serves endings without a choice. The finished flag, shared by both, prevents a second
// delivery.
UpdatePopupDialog::UpdatePopupDialog(QWidget* parent, const QString& message_text, bool is_required)
    : QDialog(parent), message(message_text), required(is_required) {
  using P = ActivePalette;
  setWindowTitle(QStringLiteral("Tabrix"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setModal(true);
  setFixedWidth(520);
  if (parent) {
    // Restoring comes first so that the overlay is created over a visible window rather than a
    // minimized one.
    restore_and_raise(parent);
    overlay = new ModalOverlay(parent);
  }

  const QString accent = QLatin1String(P::WARNING_ACCENT);
  const DialogShell shell = build_dialog_shell(this, accent);
  // Closing is a decline, not a neutral exit: it reports QuitApp when the upgrade is required and
  // RemindLater otherwise.
  connect(shell.close_button, &QPushButton::clicked, this, [this] { finish(decline_action()); });

  QVBoxLayout* body = add_dialog_body(shell);
  add_dialog_header(body, QStringLiteral("warning"), accent,
                    required ? QStringLiteral("必须升级") : QStringLiteral("发现新版本"));
  body->addSpacing(14);
  QHBoxLayout* card = add_message_card(body, accent);
  // Created without a parent; adding it to the card's layout below hands its ownership to the
  // widget that layout manages.
  auto* column = new QFrame();
  column->setStyleSheet(QStringLiteral("background: %1;").arg(QLatin1String(P::CARD_BG)));
  auto* column_layout = new QVBoxLayout(column);
  column_layout->setContentsMargins(0, 0, 0, 0);
  column_layout->setSpacing(8);
  column_layout->addWidget(make_plain_label(
      message, QStringLiteral("color: %1; font-size: 10pt; background: transparent; border: none;")
                   .arg(QLatin1String(P::DIALOG_MESSAGE))));
  // The hint must agree with decline_action: the required text announces that closing the window
  // quits, the optional one that work goes on.
  column_layout->addWidget(make_plain_label(
      required ? QStringLiteral("点击“立即升级”将自动下载最新安装包并打开安装界面，随后本软件自动退出；关闭此窗口也会退出软件。")
               : QStringLiteral("你可以立即升级，也可以稍后提醒；选择稍后提醒不会中断当前工作。"),
      QStringLiteral("color: %1; font-size: 9pt; background: transparent; border: none;")
          .arg(QLatin1String(P::TEXT_MUTED))));
  card->addWidget(column, 1);
  body->addSpacing(8);

  QHBoxLayout* buttons = add_button_row(shell.shell_layout);
  // The hover rule repeats the accent background, so the main button looks the same under the
  // mouse.
  QPushButton* upgrade = make_dialog_button(
      this, QStringLiteral("立即升级"),
      QStringLiteral("QPushButton { color: #06111d; background: %1; border: none; padding: 8px 28px; font-size: 10pt; "
                     "font-weight: bold; }QPushButton:hover { background: %1; }")
          .arg(accent));
  connect(upgrade, &QPushButton::clicked, this, [this] { finish(UpdateNow); });
  buttons->addWidget(upgrade);
  QPushButton* second = make_dialog_button(
      this, required ? QStringLiteral("退出软件") : QStringLiteral("稍后提醒"),
      QStringLiteral("QPushButton { color: %1; background: %2; border: none; padding: 8px 24px; font-size: 10pt; "
                     "font-weight: bold; }QPushButton:hover { background: %3; }")
          .arg(QLatin1String(P::TEXT_SOFT), QLatin1String(P::DIALOG_BUTTON_BG), QLatin1String(P::BUTTON_HOVER_BG)));
  connect(second, &QPushButton::clicked, this, [this] { finish(decline_action()); });
  buttons->addWidget(second);

  // Placed after the last widget is added, because centring first sizes the dialog from its
  // layout.
  center_on_parent(this, parent);
  apply_rounded_corners(this);
}

UpdatePopupDialog::~UpdatePopupDialog() { remove_overlay(overlay); }

// The flag is set before on_action runs, so a callback that leads back here returns at once. The
// overlay is gone by then, and the dialog is accepted only after the callback returns, so the
// callback must leave the dialog alive.
void UpdatePopupDialog::finish(UpdatePopupAction action) {
  if (finished) return;
  finished = true;
  remove_overlay(overlay);
  if (on_action) on_action(action);
  QDialog::accept();
}

void UpdatePopupDialog::done(int result) {
  // Blocks a later finish from delivering an action once the dialog has ended. After finish itself
  // this merely repeats the flag and the overlay removal.
  finished = true;
  remove_overlay(overlay);
  QDialog::done(result);
}

bool UpdatePopupDialog::eventFilter(QObject* watched, QEvent* event) {
  if (handle_caption_drag(this, event, dragging, drag_offset)) return true;
  return QDialog::eventFilter(watched, event);
}

void UpdatePopupDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      // Calling finish here keeps QDialog's own Escape handling from ending the dialog without
      // delivering an action.
      finish(decline_action());
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      finish(UpdateNow);
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

}  // namespace mml::ui
