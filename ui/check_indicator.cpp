// The painted check indicator.
#include "ui/check_indicator.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "ui/active_palette.h"

namespace mml::ui {

namespace {

// Paints a rounded check box with the current palette: state 0 is empty, state 2 has a tick and
// any other value a dash. Fill and border are chosen first from enabled, hovered and state, then
// the mark is drawn over them in proportion to the box.
QColor slot(const char* color) { return QColor::fromString(QLatin1String(color)); }

}  // namespace

void paint_check_indicator(QPainter& painter, const QRectF& rect, int state, const QColor& base, bool enabled,
                           bool hovered) {
  using P = ActivePalette;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The inset exceeds half of the 1.25 px border, 0.625, so the stroke stays inside rect.
  const QRectF r = rect.adjusted(0.75, 0.75, -0.75, -0.75);
  QColor fill;
  QColor border;
  // Tested before hovered, so a disabled box shows no hover effect. The caller's base colour is
  // used only for an empty box that is disabled or not hovered.
  if (!enabled) {
    fill = state == 0 ? base : slot(P::ACCENT_SOFT);
    border = slot(P::BORDER_SOFT);
  } else if (hovered) {
    fill = state == 0 ? slot(P::ACCENT_FAINT) : slot(P::ACCENT);
    border = slot(P::ACCENT);
  } else {
    fill = state == 0 ? base : slot(P::ACCENT);
    border = state == 0 ? slot(P::BORDER_SOFT) : slot(P::ACCENT);
  }
  painter.setPen(QPen(border, 1.25, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(fill);
  // A 16 px rect leaves 14.5 px after the inset and a radius of 3.19; the cap of 4 stops large
  // boxes from looking round.
  const double radius = std::min(0.22 * r.height(), 4.0);
  painter.drawRoundedRect(r, radius, radius);
  if (state != 0) {
    const QColor mark = enabled ? slot(P::ON_ACCENT) : slot(P::TEXT_MUTED);
    // The minimum keeps the mark visible in small boxes: 0.12 of 14.5 is 1.74, so 1.8 is used.
    painter.setPen(QPen(mark, std::max(0.12 * r.width(), 1.8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const double w = r.width();
    const double h = r.height();
    if (state == 2) {
      QPainterPath tick;
      tick.moveTo(r.left() + 0.22 * w, r.top() + 0.52 * h);
      tick.lineTo(r.left() + 0.42 * w, r.top() + 0.70 * h);
      tick.lineTo(r.left() + 0.78 * w, r.top() + 0.30 * h);
      painter.drawPath(tick);
    } else {
      const double cy = r.center().y();
      painter.drawLine(QPointF(r.left() + 0.27 * w, cy), QPointF(r.left() + 0.73 * w, cy));
    }
  }
  // Gives the caller back its own pen, brush and render hints.
  painter.restore();
}

}  // namespace mml::ui
