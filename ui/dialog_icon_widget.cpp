// Dialog kind icons.
#include "ui/dialog_icon_widget.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

#include <algorithm>

#include "ui/active_palette.h"

namespace mml::ui {

namespace {

// Round ends and joins suit the glyph strokes. With round false, the bevel join cuts the corners
// of an outline instead of letting them run out to a point.
QPen accent_pen(const QColor& color, double width, bool round) {
  return QPen(color, width, Qt::SolidLine, round ? Qt::RoundCap : Qt::SquareCap,
              round ? Qt::RoundJoin : Qt::BevelJoin);
}

}  // namespace

DialogIconWidget::DialogIconWidget(const QString& kind_text, const QString& accent_color, QWidget* parent)
    : QWidget(parent), kind(kind_text), accent(accent_color) {
  // paintEvent uses fixed coordinates within 60 by 60, so the size must not change without them.
  setFixedSize(60, 60);
}

QSize DialogIconWidget::sizeHint() const { return QSize(60, 60); }

// Works in fractions of r. The error icon's 18 by 30 rect at y = 15 gives a bar 5.4 wide from y =
// 18 to 32.4 and a dot of radius 3.42 centred at y = 39. The bar's round cap reaches 35.1, just
// short of the dot's top at 35.58. The painter's pen and brush are left changed.
void paint_exclamation_glyph(QPainter& painter, const QRectF& r, const QColor& color) {
  const double cx = r.center().x();
  painter.setBrush(Qt::NoBrush);
  painter.setPen(accent_pen(color, std::max(0.3 * r.width(), 2.0), true));
  painter.drawLine(QPointF(cx, r.y() + 0.10 * r.height()), QPointF(cx, r.y() + 0.58 * r.height()));
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawEllipse(QPointF(cx, r.y() + 0.80 * r.height()), 0.19 * r.width(), 0.19 * r.width());
}

void DialogIconWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor color = QColor::fromString(accent);
  // Returns before the disc below, which the other kinds share.
  if (kind == QLatin1String("warning")) {
    p.setPen(accent_pen(color, 3, false));
    p.setBrush(QColor::fromString(QLatin1String(ActivePalette::WARNING_ICON_BG)));
    p.drawPolygon(QPolygonF({QPointF(30, 4), QPointF(56, 53), QPointF(4, 53)}));
    paint_exclamation_glyph(p, QRectF(22, 22, 16, 25), color);
    return;
  }
  p.setPen(accent_pen(color, 3, false));
  p.setBrush(QColor::fromString(QLatin1String(ActivePalette::ICON_DISC_BG)));
  p.drawEllipse(QRectF(5, 5, 50, 50));
  if (kind == QLatin1String("success")) {
    const QRectF r(15, 15, 30, 30);
    // drawPath fills an open path as well, so the disc's brush has to go first.
    p.setBrush(Qt::NoBrush);
    p.setPen(accent_pen(color, std::max(0.11 * r.width(), 2.0), true));
    QPainterPath tick;
    // In this rect the tick runs from (19.8, 31.8) down to (27.3, 38.4) and up to (40.8, 22.2).
    tick.moveTo(r.x() + 0.16 * r.width(), r.y() + 0.56 * r.height());
    tick.lineTo(r.x() + 0.41 * r.width(), r.y() + 0.78 * r.height());
    tick.lineTo(r.x() + 0.86 * r.width(), r.y() + 0.24 * r.height());
    p.drawPath(tick);
  } else if (kind == QLatin1String("error")) {
    paint_exclamation_glyph(p, QRectF(21, 15, 18, 30), color);
  } else {
    // Any kind not matched above lands here. The letter i has its dot at y = 21 and its bar from
    // 28.2 to 42.6, with the bar width and dot radius of the error glyph.
    const QRectF r(21, 15, 18, 30);
    const double cx = r.center().x();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(cx, r.y() + 0.2 * r.height()), 0.19 * r.width(), 0.19 * r.width());
    p.setBrush(Qt::NoBrush);
    p.setPen(accent_pen(color, std::max(0.3 * r.width(), 2.0), true));
    p.drawLine(QPointF(cx, r.y() + 0.44 * r.height()), QPointF(cx, r.y() + 0.92 * r.height()));
  }
}

}  // namespace mml::ui
