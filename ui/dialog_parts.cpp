// Shared dialog pieces.
#include "ui/dialog_parts.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/active_palette.h"
#include "ui/dialog_icon_widget.h"
#include "ui/modal_overlay.h"
#include "ui/wrapping_label.h"

namespace mml::ui {

namespace {

QString c(const char* slot) { return QString::fromLatin1(slot); }

QFrame* plain_frame(const QString& background) {
  auto* frame = new QFrame();
  frame->setStyleSheet(QStringLiteral("background: %1;").arg(background));
  return frame;
}

// The message card's contents sit in this scroll area. It asks for exactly
// the height its contents need at its width, so a message that fits looks as
// it always did; when center_on_parent holds the dialog to the screen's
// height, it is the part that gives way, and the text scrolls instead of
// pushing the buttons off the screen.
class MessageScroller : public QScrollArea {
 public:
  MessageScroller() {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The dialog's keys (Return, Escape) and its first focus stay where
    // they were before the text could scroll.
    setFocusPolicy(Qt::NoFocus);
    // The body's stylesheet paints every widget inside it in the dialog's
    // colour; the card's own colour belongs behind the text.
    viewport()->setObjectName(QStringLiteral("messageViewport"));
    setStyleSheet(QStringLiteral("QScrollArea, QWidget#messageViewport, QWidget#messageContent "
                                 "{ background: transparent; border: none; }"));
    viewport()->setAutoFillBackground(false);
  }

  void set_content(QWidget* content) {
    // The contents take the viewport's width, never their longest word's:
    // the text wraps (breaking inside a path) instead of running off the
    // side, where nothing scrolls.
    content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    content->setObjectName(QStringLiteral("messageContent"));
    setWidget(content);
    // setWidget has the contents fill their background.
    content->setAutoFillBackground(false);
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return content_height(width); }
  QSize sizeHint() const override { return {content_width(), content_height(content_width())}; }
  // At least one line shows; never more than the contents need, or a short
  // message's dialog would grow.
  QSize minimumSizeHint() const override {
    return {10 * fontMetrics().averageCharWidth(),
            std::min(content_height(content_width()), fontMetrics().lineSpacing())};
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The contents changed their size: so did this area's wish.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }

 private:
  int content_width() const { return widget() ? widget()->sizeHint().width() : 0; }
  int content_height(int width) const {
    const QWidget* content = widget();
    if (!content) return 0;
    return content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
  }
};

}  // namespace

DialogShell build_dialog_shell(QDialog* dialog, const QString& accent) {
  using P = ActivePalette;
  auto* outer = new QVBoxLayout(dialog);
  outer->setContentsMargins(1, 1, 1, 1);
  outer->setSpacing(0);

  auto* shell = new QFrame();
  shell->setObjectName(QStringLiteral("shell"));
  shell->setStyleSheet(
      QStringLiteral("QFrame#shell { background: %1; border: 1px solid %2; }").arg(c(P::DIALOG_BG), c(P::DIALOG_BORDER)));
  auto* shell_layout = new QVBoxLayout(shell);
  shell_layout->setContentsMargins(0, 0, 0, 0);
  shell_layout->setSpacing(0);
  outer->addWidget(shell);

  QFrame* strip = plain_frame(accent);
  strip->setFixedHeight(2);
  shell_layout->addWidget(strip);

  QFrame* caption = plain_frame(c(P::DIALOG_BG));
  caption->setFixedHeight(48);
  auto* caption_layout = new QHBoxLayout(caption);
  caption_layout->setContentsMargins(18, 0, 0, 0);
  caption_layout->setSpacing(0);
  auto* caption_title = new QLabel(QStringLiteral("Tabrix"));
  caption_title->setStyleSheet(QStringLiteral("color: %1; font-size: 10pt;").arg(c(P::TEXT)));
  caption_layout->addWidget(caption_title, 1);
  auto* close = make_dialog_button(
      dialog, QStringLiteral("×"),
      QStringLiteral("QPushButton { color: %1; background: %2; border: none; padding: 0 15px; font-size: 15pt; }"
                     "QPushButton:hover { color: %3; background: %4; }")
          .arg(c(P::TEXT_MUTED), c(P::DIALOG_BG), c(P::TEXT), c(P::DIALOG_CLOSE_HOVER_BG)));
  close->setFixedHeight(48);
  close->setMinimumWidth(45);
  caption_layout->addWidget(close);
  shell_layout->addWidget(caption);
  caption->installEventFilter(dialog);
  return {shell_layout, caption, close};
}

QVBoxLayout* add_dialog_body(const DialogShell& shell) {
  QFrame* body = plain_frame(c(ActivePalette::DIALOG_BG));
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(24, 8, 24, 8);
  layout->setSpacing(0);
  shell.shell_layout->addWidget(body, 1);
  return layout;
}

void add_dialog_header(QVBoxLayout* body, const QString& kind, const QString& accent, const QString& title) {
  QFrame* header = plain_frame(c(ActivePalette::DIALOG_BG));
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  layout->addWidget(new DialogIconWidget(kind, accent), 0, Qt::AlignTop);
  auto* title_label = new QLabel(title);
  title_label->setTextFormat(Qt::PlainText);
  title_label->setStyleSheet(
      QStringLiteral("color: %1; font-size: 17pt; font-weight: bold;").arg(c(ActivePalette::DIALOG_TITLE)));
  layout->addWidget(title_label, 1);
  body->addWidget(header);
}

QHBoxLayout* add_message_card(QVBoxLayout* body, const QString& accent) {
  auto* card = new QFrame();
  card->setObjectName(QStringLiteral("messageCard"));
  card->setStyleSheet(QStringLiteral("QFrame#messageCard { background: %1; border: 1px solid %2; }")
                          .arg(c(ActivePalette::CARD_BG), c(ActivePalette::CARD_BORDER)));
  auto* layout = new QHBoxLayout(card);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(14);
  QFrame* bar = plain_frame(accent);
  bar->setFixedWidth(4);
  layout->addWidget(bar);
  auto* scroller = new MessageScroller();
  auto* content = new QWidget();
  auto* content_layout = new QHBoxLayout(content);
  content_layout->setContentsMargins(0, 0, 0, 0);
  content_layout->setSpacing(0);
  scroller->set_content(content);
  layout->addWidget(scroller, 1);
  body->addWidget(card);
  return content_layout;
}

WrappingLabel* make_plain_label(const QString& text, const QString& style) {
  auto* label = new WrappingLabel(text);
  label->setStyleSheet(style);
  return label;
}

QHBoxLayout* add_button_row(QVBoxLayout* shell_layout) {
  QFrame* row = plain_frame(c(ActivePalette::DIALOG_FOOTER_BG));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(20, 14, 20, 14);
  layout->setSpacing(10);
  layout->addStretch();
  shell_layout->addWidget(row);
  return layout;
}

QPushButton* make_dialog_button(QDialog* dialog, const QString& text, const QString& style) {
  auto* button = new QPushButton(text, dialog);
  button->setStyleSheet(style);
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

bool handle_caption_drag(QWidget* dialog, QEvent* event, bool& dragging, QPoint& drag_offset) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      dragging = true;
      drag_offset = mouse->globalPosition().toPoint() - dialog->pos();
      return true;
    }
    case QEvent::MouseMove:
      if (!dragging) return false;
      dialog->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - drag_offset);
      return true;
    case QEvent::MouseButtonRelease:
      dragging = false;
      return true;
    default:
      return false;
  }
}

void remove_overlay(QPointer<ModalOverlay>& overlay) {
  if (!overlay) return;
  overlay->close();
  overlay->deleteLater();
  overlay = nullptr;
}

}  // namespace mml::ui
