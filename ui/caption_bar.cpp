// The caption bar and its window buttons.
#include "ui/caption_bar.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>

#include "ui/active_palette.h"

namespace mml::ui {

// Builds the window's title bar and paints its three button glyphs by hand. The bar lays out icon,
// title and buttons, and its click handlers act on whatever top-level window contains it at that
// moment. Colours arrive by two routes: backgrounds through stylesheets set in apply_theme, glyphs
// straight from the palette at paint time. A skin change therefore needs both new stylesheets and
// a repaint.
CaptionButton::CaptionButton(int button_kind, QWidget* parent) : QToolButton(parent), kind(button_kind) {
  setFixedSize(46, 36);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setText(QString());
}

void CaptionButton::paintEvent(QPaintEvent* event) {
  // The base class paints first, because it draws the stylesheet's hover background that the glyph
  // must lie on.
  QToolButton::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool hover = underMouse();
  // The close button's hover background is a fixed red in every skin, so its hovered glyph is a
  // fixed white instead of a palette colour.
  const char* color = hover ? (kind == 2 ? "#ffffff" : ActivePalette::TEXT) : ActivePalette::TEXT_MUTED;
  p.setPen(QPen(QColor::fromString(QLatin1String(color)), 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  // Uses the floating-point centre, (23, 18) for a 46 x 36 button; the integer QRect centre would
  // give (22, 17) and shift the glyph.
  const QPointF c = QRectF(rect()).center();
  const double cx = c.x();
  const double cy = c.y();
  switch (kind) {
    case 0:
      p.drawLine(QPointF(cx - 6, cy + 3), QPointF(cx + 6, cy + 3));
      break;
    case 1: {
      const QWidget* top = window();
      // A button without a parent is its own window, hence the comparison with this.
      if (top && top != this && top->isMaximized()) {
        // Two overlapping outlines stand for restore: with the centre at (23, 18) they span (17,
        // 12) to (27, 22) and (21, 16) to (31, 26).
        p.drawRect(QRectF(cx - 6, cy - 6, 10, 10));
        p.drawRect(QRectF(cx - 2, cy - 2, 10, 10));
      } else {
        p.drawRect(QRectF(cx - 5.5, cy - 5.5, 11, 11));
      }
      break;
    }
    // Any kind other than 0 and 1 gets the cross.
    default:
      p.drawLine(QPointF(cx - 5.5, cy - 5.5), QPointF(cx + 5.5, cy + 5.5));
      p.drawLine(QPointF(cx + 5.5, cy - 5.5), QPointF(cx - 5.5, cy + 5.5));
  }
}

CaptionBar::CaptionBar(QWidget* parent) : QWidget(parent) {
  // The stylesheet selector in apply_theme matches this name, so the two must change together.
  setObjectName(QStringLiteral("captionBar"));
  setFixedHeight(36);
  // The bar's own background and border come from its stylesheet.
  setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QHBoxLayout(this);
  // No right margin, so the close button reaches the edge of the bar.
  layout->setContentsMargins(12, 0, 0, 0);
  layout->setSpacing(0);
  icon_label = new QLabel(this);
  icon_label->setFixedSize(18, 18);
  layout->addWidget(icon_label);
  layout->addSpacing(8);
  title_label = new QLabel(this);
  // Shows a title containing markup characters literally instead of as rich text.
  title_label->setTextFormat(Qt::PlainText);
  layout->addWidget(title_label);
  layout->addStretch(1);
  minimize_button = new CaptionButton(0, this);
  maximize_button = new CaptionButton(1, this);
  close_button = new CaptionButton(2, this);
  layout->addWidget(minimize_button);
  layout->addWidget(maximize_button);
  layout->addWidget(close_button);

  // window() is asked at click time, so the bar may be reparented after construction. A bar
  // without a parent is its own window, and the click then does nothing.
  connect(minimize_button, &QToolButton::clicked, this, [this] {
    if (QWidget* w = window(); w && w != this) w->showMinimized();
  });
  connect(maximize_button, &QToolButton::clicked, this, [this] {
    QWidget* w = window();
    if (!w || w == this) return;
    if (w->isMaximized())
      w->showNormal();
    else
      w->showMaximized();
  });
  // close() sends the window a close event, which the window may still refuse.
  connect(close_button, &QToolButton::clicked, this, [this] {
    if (QWidget* w = window(); w && w != this) w->close();
  });
  // Has to follow the creation of the labels and buttons, since it skips those that are still
  // null.
  apply_theme();
}

void CaptionBar::apply_theme() {
  using P = ActivePalette;
  setStyleSheet(QStringLiteral("QWidget#captionBar { background: %1; border-bottom: 1px solid %2; }")
                    .arg(QLatin1String(P::BG), QLatin1String(P::BORDER_SOFT)));
  if (icon_label) {
    QIcon icon = QGuiApplication::windowIcon();
    if (icon.isNull()) icon = QIcon(QStringLiteral(":/assets/mml_logo.png"));
    icon_label->setPixmap(icon.pixmap(QSize(18, 18), QIcon::Normal, QIcon::Off));
  }
  if (title_label)
    title_label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; border: none; background: transparent;")
                                   .arg(QLatin1String(P::TEXT_MUTED)));
  const QString normal =
      QStringLiteral("QToolButton { background: transparent; border: none; }QToolButton:hover { background: %1; }")
          .arg(QLatin1String(P::BUTTON_HOVER_BG));
  if (minimize_button) minimize_button->setStyleSheet(normal);
  if (maximize_button) maximize_button->setStyleSheet(normal);
  if (close_button)
    close_button->setStyleSheet(QStringLiteral(
        "QToolButton { background: transparent; border: none; }QToolButton:hover { background: #e81123; }"));
  // Glyph colours are read in paintEvent and are not part of any stylesheet, so the buttons are
  // repainted explicitly.
  update();
  for (QWidget* b : {static_cast<QWidget*>(minimize_button), static_cast<QWidget*>(maximize_button),
                     static_cast<QWidget*>(close_button)})
    if (b) b->update();
}

void CaptionBar::set_title(const QString& text) {
  if (title_label) title_label->setText(text);
}

// Inserting before the minimise button puts each further widget to the right of the earlier ones.
// All of them stay in the layout, while tool_widget remembers only the latest.
void CaptionBar::add_tool_widget(QWidget* widget) {
  if (!widget) return;
  tool_widget = widget;
  auto* box = qobject_cast<QHBoxLayout*>(layout());
  if (!box) return;
  const int i = box->indexOf(minimize_button);
  if (i < 0) {
    box->addWidget(widget);
    return;
  }
  box->insertWidget(i, widget);
  // With the minimise button at index 4, the widget takes 4, the 2 px gap 5, and the button moves
  // to 6.
  box->insertSpacing(i + 1, 2);
}

// Tool widgets that are buttons count as well as the three window buttons. Labels and empty areas
// give false, which leaves them available for dragging.
bool CaptionBar::is_over_button(const QPoint& pos) const {
  QWidget* child = childAt(pos);
  return child && qobject_cast<QAbstractButton*>(child) != nullptr;
}

// A repaint is enough, because paintEvent asks the window whether it is maximised each time.
void CaptionBar::refresh_maximize_button() {
  if (maximize_button) maximize_button->update();
}

}  // namespace mml::ui
