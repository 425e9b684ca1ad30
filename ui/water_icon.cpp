// Water icon frames.
#include "ui/water_icon.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/active_palette.h"
#include "ui/logo_art.h"

namespace mml::ui {

namespace {

// Paints single animation frames from a progress value and a time in seconds, keeping no state
// between calls. compose_water_icon draws the water on its own pixmap, cuts it to the base icon's
// shape and lays it over a dimmed base; without a base pixmap the fallback tile is painted
// instead. Both paths share paint_water and paint_completion_check, whose measures are fractions
// of the icon size, so a frame scales to any size.
constexpr double kPi = std::numbers::pi;

// The index is not checked, so callers pass the ACCENT_ constants. Alpha is clamped to the 0 to 1
// range that setAlphaF accepts.
QColor shade(int which, double alpha) {
  QColor c = parse_color(current_skin().accent_shades[static_cast<std::size_t>(which)]);
  c.setAlphaF(std::clamp(alpha, 0.0, 1.0));
  return c;
}

// x and radius are fractions of the icon size; period and phase are seconds. The phase shifts a
// bubble within its own cycle.
struct Bubble {
  double x, radius, period, phase;
};
constexpr Bubble kBubbles[] = {{0.18, 0.055, 3.8, 0.0}, {0.46, 0.038, 5.2, 1.4}, {0.70, 0.048, 4.4, 2.6}, {0.32, 0.048, 6.0, 0.8}};

// Without Arial the first installed family containing one of the name parts wins, so the family
// list's order decides. An empty result leaves the default font in place.
QString fallback_family() {
  const QStringList families = QFontDatabase::families();
  if (families.contains(QStringLiteral("Arial"))) return QStringLiteral("Arial");
  for (const QString& family : families) {
    for (const char* part : {"Mono", "Sans", "Hei", "YaHei"})
      if (family.contains(QLatin1String(part))) return family;
  }
  return QString();
}

}  // namespace

void fill_wave_band(QPainter& p, double y, double s, double offset, double amplitude, double angle, const QColor& color,
                    double depth) {
  const double wavelength = 0.5 * s;
  const double step = s / 48;
  QPainterPath path(QPointF(0, y + offset + std::sin(angle) * amplitude));
  // Runs one step past the right edge so the band covers the full width. At s = 48 the step is 1
  // and the wavelength 24: two waves of 24 segments each, ending at x = 49.
  for (double x = step; x <= s + step; x += step)
    path.lineTo(x, y + offset + std::sin(2 * kPi * x / wavelength + angle) * amplitude);
  path.lineTo(s + step, y + offset + depth);
  path.lineTo(0, y + offset + depth);
  path.closeSubpath();
  p.fillPath(path, color);
}

void paint_water(QPainter& p, double s, double level, double seconds, bool completing, bool bubbles) {
  const double phase = 2 * kPi * seconds;
  // A nearly empty icon shows a pulsing outline that fades as water appears: full strength at
  // level 0, half at 0.015, gone at 0.03. The sine swings its alpha between 0.2 and 0.9 every 1.6
  // seconds.
  if (!completing && level < 0.03) {
    const double fade = std::clamp(1 - level / 0.03, 0.0, 1.0);
    p.save();
    p.setPen(QPen(shade(ACCENT_HIGHLIGHT, fade * (std::sin(phase / 1.6) * 0.35 + 0.55)), 0.045 * s));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.055 * s, 0.055 * s, 0.89 * s, 0.89 * s), 0.09 * s, 0.09 * s);
    p.restore();
  }
  if (level <= 0.002) return;
  const double bottom = 0.95 * s;
  // Maps level 0 to 0.95 s and level 1 to 0.05 s; with s = 100, level 0.5 puts the surface at 50.
  const double y = 0.05 * s + 0.9 * s * (1 - level);
  QLinearGradient body(QPointF(0, y), QPointF(0, s));
  body.setColorAt(0, shade(ACCENT_LIGHT, 0.95));
  body.setColorAt(0.55, shade(ACCENT_MID, 0.97));
  body.setColorAt(1, shade(ACCENT_DEEP, 0.99));
  p.fillRect(QRectF(0, y, s, s - y), body);
  // The negative offsets lift both bands' wave edges above y. The opposite signs of the angles
  // make them drift against each other, in cycles of 5 and 3.2 seconds, slowed to 13 and 9 while
  // completing.
  fill_wave_band(p, y, s, -0.055 * s, 0.024 * s, completing ? phase / 13 : phase / 5, shade(ACCENT_LIGHT, 0.45), 0.09 * s);
  fill_wave_band(p, y, s, -0.105 * s, 0.03 * s, completing ? -phase / 9 : -phase / 3.2, shade(ACCENT_HIGHLIGHT, 0.95),
                 0.07 * s);
  QLinearGradient highlight(QPointF(0, 0), QPointF(s, 0));
  highlight.setColorAt(0, shade(ACCENT_HIGHLIGHT, 0));
  highlight.setColorAt(0.5, shade(ACCENT_HIGHLIGHT, 0.9));
  highlight.setColorAt(1, shade(ACCENT_HIGHLIGHT, 0));
  p.fillRect(QRectF(0, y - 0.008 * s, s, 0.018 * s), highlight);
  // Bubbles need depth to rise through: 0.9 * level must exceed 0.08, so they start at a level of
  // about 0.09.
  if (!bubbles || completing || bottom - y <= 0.08 * s) return;
  p.save();
  p.setPen(Qt::NoPen);
  for (const Bubble& bubble : kBubbles) {
    // w is the share of the rise done. Alpha climbs to 0.85 at w = 0.15 and falls to 0 at the top,
    // which hides the jump back to the bottom. The first bubble at 1.9 seconds has w = 0.5 and
    // alpha 0.5.
    const double w = std::fmod(seconds + bubble.phase, bubble.period) / bubble.period;
    const double alpha = 0.85 * (w < 0.15 ? w / 0.15 : 1 - (w - 0.15) / 0.85);
    if (alpha <= 0.02) continue;
    p.setBrush(shade(ACCENT_HIGHLIGHT, alpha));
    const double r = s * bubble.radius * (0.45 * std::clamp(w, 0.0, 1.0) + 0.6);
    p.drawEllipse(QPointF(bubble.x * s, bottom - (bottom - y) * w), r, r);
  }
  p.restore();
}

void paint_completion_check(QPainter& p, double s, double t) {
  // u runs from -1 to 0 in 0.45 seconds. The cubic gives scale 0 at the start, overshoots to about
  // 1.1 near t = 0.26 and settles at 1, which makes the pop.
  const double u = std::clamp(t / 0.45, 0.0, 1.0) - 1;
  const double scale = 1 + 2.70158 * u * u * u + 1.70158 * u * u;
  if (scale <= 0.01) return;
  p.save();
  p.translate(s / 2, s / 2);
  p.scale(std::max(scale, 0.01), std::max(scale, 0.01));
  p.translate(-s / 2, -s / 2);
  p.setPen(QPen(shade(ACCENT_HIGHLIGHT, 1), 0.04 * s, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  p.setBrush(shade(ACCENT_MID, 1));
  p.drawEllipse(QPointF(s / 2, s / 2), 0.38 * s, 0.38 * s);
  // The stroke starts at 0.28 seconds, while the disc is still settling, and is complete at 0.66.
  const double c = std::min((t - 0.28) / 0.38, 1.0);
  if (c > 0) {
    const QPointF points[] = {{0.33 * s, 0.51 * s}, {0.45 * s, 0.63 * s}, {0.69 * s, 0.39 * s}};
    const double first = std::hypot(points[1].x() - points[0].x(), points[1].y() - points[0].y());
    const double second = std::hypot(points[2].x() - points[1].x(), points[2].y() - points[1].y());
    // The drawn length is spread over both legs at even speed. The second leg is twice as long as
    // the first, so the corner is reached at c = 1/3, and c = 0.5 draws a quarter of the second
    // leg.
    double left = c * (first + second);
    QPainterPath stroke(points[0]);
    if (left <= first) {
      stroke.lineTo(points[0] + (points[1] - points[0]) * (left / first));
    } else {
      stroke.lineTo(points[1]);
      left -= first;
      stroke.lineTo(points[1] + (points[2] - points[1]) * (left / second));
    }
    p.setPen(QPen(Qt::white, 0.09 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(stroke);
  }
  p.restore();
}

QPixmap render_fallback_water_tile(int size, double percent, double seconds, bool completing,
                                   double completion_seconds) {
  const double h = size;
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF tile(0.03 * h, 0.03 * h, 0.94 * h, 0.94 * h);
  QLinearGradient fill(QPointF(0, tile.top()), QPointF(0, tile.bottom()));
  fill.setColorAt(0, QColor(19, 42, 82));
  fill.setColorAt(1, QColor(8, 21, 39));
  QPainterPath shape;
  shape.addRoundedRect(tile, 0.17 * h, 0.17 * h);
  p.fillPath(shape, fill);
  // Keeps the arcs, water and check mark inside the rounded tile.
  p.setClipPath(shape);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(45, 212, 191, 235), 0.07 * h, Qt::SolidLine, Qt::RoundCap));
  // drawArc counts in sixteenths of a degree, hence the factor 16.
  p.drawArc(QRectF(0.54 * h, 0.12 * h, 0.34 * h, 0.34 * h), 146 * 16, 249 * 16);
  p.setPen(QPen(QColor(59, 130, 246, 224), 0.07 * h, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(QRectF(0.14 * h, 0.57 * h, 0.30 * h, 0.30 * h), -32 * 16, 237 * 16);

  QFont font;
  const QString family = fallback_family();
  if (!family.isEmpty()) font.setFamily(family);
  font.setWeight(QFont::Bold);
  // At least 1, since Qt rejects a pixel size of 0, which a size below 4 would give.
  font.setPixelSize(std::max(1, static_cast<int>(0.27 * h)));
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.015 * h);
  p.setFont(font);
  QLinearGradient ink(QPointF(0, 0.44 * h), QPointF(0, 0.63 * h));
  ink.setColorAt(0, QColor(244, 249, 255));
  ink.setColorAt(1, QColor(157, 180, 208));
  p.setPen(QPen(QBrush(ink), 1));
  p.drawText(QRectF(0, 0.36 * h, h, 0.4 * h), Qt::AlignCenter, QStringLiteral("MML"));

  paint_water(p, h, std::clamp(percent / 100, 0.0, 1.0), seconds, completing, true);
  if (completing) paint_completion_check(p, h, completion_seconds);
  // The clip would cut off the border's outer half. That half is 0.0225 h wide and fits in the
  // tile's 0.03 h margin.
  p.setClipping(false);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 255, 255, 235), 0.045 * h));
  p.drawRoundedRect(tile, 0.17 * h, 0.17 * h);
  p.setPen(QPen(QColor(140, 180, 235, 110), 0.02 * h));
  p.drawRoundedRect(tile, 0.17 * h, 0.17 * h);
  return pixmap;
}

QIcon compose_water_icon(const QIcon& base, int size, double percent, double seconds, bool completing,
                         double completion_seconds) {
  const QPixmap base_pixmap = base.pixmap(QSize(size, size), QIcon::Normal, QIcon::Off);
  if (base_pixmap.isNull())
    return QIcon(render_fallback_water_tile(size, percent, seconds, completing, completion_seconds));
  // QIcon may return a pixmap smaller than requested; scaling makes it match the water pixmap it
  // masks.
  const QPixmap shape = base_pixmap.scaled(size, size);

  QPixmap water(size, size);
  water.fill(Qt::transparent);
  {
    QPainter p(&water);
    p.setRenderHint(QPainter::Antialiasing);
    paint_water(p, size, std::clamp(percent / 100, 0.0, 1.0), seconds, completing, true);
    // Multiplies the water by the base icon's alpha, so transparent corners stay dry. This needs a
    // separate pixmap, as the mode would also erase parts of a base already drawn there.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawPixmap(0, 0, shape);
  }
  QPixmap dimmed = shape.copy();
  {
    QPainter p(&dimmed);
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    // Only the alpha counts in this mode: 148 of 255 leaves the base at about 58 percent of its
    // opacity.
    p.fillRect(dimmed.rect(), QColor(0, 0, 0, 148));
  }
  QPixmap frame(size, size);
  frame.fill(Qt::transparent);
  {
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(0, 0, dimmed.isNull() ? shape : dimmed);
    p.drawPixmap(0, 0, water);
    if (completing) paint_completion_check(p, size, completion_seconds);
  }
  return QIcon(frame);
}

platform::IconHandle make_hicon(const QPixmap& pixmap) {
  if (pixmap.isNull()) return platform::IconHandle();
  // Converted to ARGB32, whose colours are not premultiplied by alpha, whatever format the
  // pixmap's image has.
  return platform::create_icon_handle(pixmap.toImage().convertToFormat(QImage::Format_ARGB32));
}

}  // namespace mml::ui
