// The logo and the brand-art painters.
#include "ui/logo_art.h"

#include <QConicalGradient>
#include <QFontMetricsF>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mml::ui {

namespace {

constexpr double kPi = std::numbers::pi;

// Scales the alpha the colour already has rather than replacing it, so a translucent skin colour
// stays proportionally fainter: alpha 128 with factor 0.5 gives 64.
QColor with_alpha_factor(QColor color, double factor) {
  color.setAlphaF(std::clamp(color.alphaF() * factor, 0.0, 1.0));
  return color;
}

// Each channel moved toward 255 by the fraction f of the distance.
QColor lifted(const QColor& c, double f) {
  // The step is cut to a whole number: 100 with f = 0.28 moves by 43 (from 43.4) to 143. With f =
  // 0 the channel is unchanged, and for f from 0 to 1 it cannot pass 255.
  auto lift = [f](int v) { return v + static_cast<int>((255 - v) * f); };
  return QColor(lift(c.red()), lift(c.green()), lift(c.blue()), c.alpha());
}

// Centres the bounds of the drawn outline, not the font's line box, so a capital sits in the
// middle without the space kept for descenders. The text is not scaled and may reach outside rect.
// A path lets callers both stroke it and fill it with a gradient.
QPainterPath centred_text_path(const QRectF& rect, const QString& text, const QFont& font) {
  QPainterPath path;
  path.addText(0, 0, font, text);
  path.translate(rect.center() - path.boundingRect().center());
  return path;
}

// The gradient line leans slightly from the vertical. k is about 0.174, so for a height of 100 it
// starts 8.7 left of the centre at the top and ends 8.7 right of it at the bottom. The width of
// rect only sets the centre.
QLinearGradient slanted_gradient(const QRectF& rect, const QColor& top, const QColor& bottom) {
  const double h = rect.height();
  const double k = std::sin(170.0 * kPi / 180.0);
  const double cx = rect.center().x();
  QLinearGradient g(QPointF(cx - h * k / 2, rect.top()), QPointF(cx + h * k / 2, rect.bottom()));
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  return g;
}

// The sprite is 2r + 2 wide with its centre at r + 1, so that much is taken off to centre it on
// (x, y). With radius 10 at (50, 50), a 22-pixel sprite is drawn from (39, 39).
void draw_sprite(QPainter& p, const QColor& color, int radius, double x, double y) {
  const int r = std::max(1, radius);
  p.drawPixmap(QPointF(x - r - 1, y - r - 1), cached_glow_pixmap(color, r));
}

enum class SizeClass { Small, Medium, Full };

// w swings smoothly between 0 and 1 once per period, growing the radius by up to 8 percent and
// drifting the glow right and down. At t = 0 it is 0, or 1 when flip shifts it by half a period,
// so flipped and plain glows move in opposition.
void paint_pulse_glow(QPainter& p, double s, double t, double x, double y, double d, const QColor& base, double period,
                      bool flip, double a) {
  const double w = 0.5 - 0.5 * std::cos(2 * kPi * t / period + (flip ? kPi : 0.0));
  const int r = std::max(1, static_cast<int>(d / 2 * (1 + 0.08 * w)));
  draw_sprite(p, with_alpha_factor(base, a), r, x + 0.03 * s * w, y + 0.025 * s * w);
}

void paint_particle_band(QPainter& p, double s, double t, double y0, double spacing, double row_step,
                         const QColor& color, double alpha, double period, bool flip, double band) {
  // The lattice moves one spacing per period and then wraps; because it repeats at that distance,
  // the wrap does not show. With spacing 16 and period 46, t = 23 gives g = 8.
  const double g = std::fmod(spacing * t / period, spacing);
  // Starting at least one spacing early lets dots enter from the left edge. For g = 8 and spacing
  // 16 the start is -8, or -24 when flipped, which moves the band leftward.
  const double x0 = (flip ? std::fmod(-g, spacing) : std::fmod(g, spacing)) - spacing;
  const int r = std::max(1, static_cast<int>(0.028 * s));
  // The band is 0.26 s high at most. For s = 100, y0 = 47 and a row step of 12, the rows fall at
  // 53 and 65; the next, at 77, is past the bottom at 73.
  const double bottom = std::min(s, y0 + 0.26 * s);
  for (double y = y0 + row_step / 2; y < bottom; y += row_step) {
    for (double x = x0; x < s + spacing; x += spacing) {
      // Fades dots near both sides so none pops in or out at the wrap. For s = 100 and spacing 16,
      // a dot at x = -8 has fade 0, at 0 it has 0.5, and from 8 on it is full until the right side
      // mirrors this.
      const double fade = std::clamp(std::min(s - x + spacing / 2, x + spacing / 2) / (0.16 * s), 0.0, 1.0);
      draw_sprite(p, with_alpha_factor(color, alpha * band * fade), r, x, y);
    }
  }
}

void paint_grid(QPainter& p, double s, const QColor& rule_start) {
  // The grid gets its own pixmap because the mask below multiplies everything already on its
  // target; on p it would erase the background and glows too.
  QPixmap grid(static_cast<int>(s), static_cast<int>(s));
  grid.fill(Qt::transparent);
  {
    QPainter g(&grid);
    g.setPen(QPen(with_alpha_factor(rule_start, 0.06), 1));
    // For s = 100 the lines fall 8.5 apart, from 8.5 to 93.5, so none lies on the edge itself.
    const double step = 0.085 * s;
    for (double x = step; x < s; x += step) g.drawLine(QPointF(x, 0), QPointF(x, s));
    for (double y = step; y < s; y += step) g.drawLine(QPointF(0, y), QPointF(s, y));
    // Only the mask's alpha counts. The lines keep full strength up to 0.195 s from the centre
    // (0.25 of the radius) and are gone from about 0.72 s (0.92 of it).
    QRadialGradient mask(QPointF(0.5 * s, 0.46 * s), 0.78 * s);
    mask.setColorAt(0, QColor(0, 0, 0, 255));
    mask.setColorAt(0.25, QColor(0, 0, 0, 255));
    mask.setColorAt(0.92, QColor(0, 0, 0, 0));
    mask.setColorAt(1, QColor(0, 0, 0, 0));
    g.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    g.fillRect(QRectF(0, 0, s, s), mask);
  }
  // Drawn only once the inner painter has ended with its block; a pixmap should not be used as a
  // source while it is still being painted on.
  p.drawPixmap(0, 0, grid);
}

}  // namespace

// Nine characters starting with "#" are read as #AARRGGBB, so "#80FF0000" is red with alpha 128.
// Other text, or eight characters that are not all hex digits, goes to Qt's own parser, which
// returns an invalid colour for what it can't read.
QColor parse_color(const std::string& text) {
  if (text.size() == 9 && text[0] == '#') {
    bool ok = false;
    const uint argb = QString::fromLatin1(text.data() + 1, 8).toUInt(&ok, 16);
    if (ok) return QColor::fromRgba(argb);
  }
  return QColor::fromString(QString::fromStdString(text));
}

// Builds each sprite once per colour and radius and keeps it for the rest of the process. The
// copies returned share their pixels. Call it from the GUI thread: QPixmap belongs there, and the
// cache has no lock.
QPixmap cached_glow_pixmap(const QColor& wanted, int radius) {
  static QHash<quint64, QPixmap> cache;
  // 4095 is the largest radius that fits the 12 bits the key leaves for it; a larger one would run
  // into the colour bits and could return another sprite.
  const int r = std::clamp(radius, 1, 4095);
  // Paint from the 8-bit colour the key holds: colours that differ only
  // below 8 bits share a sprite, which must not depend on which came first.
  const QColor color = QColor::fromRgba(wanted.rgba());
  // Radius in the low 12 bits, the 32-bit colour above them. The colour is widened before the
  // shift, or its top bits would be lost.
  const quint64 key = static_cast<quint64>(r) + (static_cast<quint64>(color.rgba()) << 12);
  if (auto it = cache.constFind(key); it != cache.constEnd()) return it.value();
  QPixmap sprite(2 * r + 2, 2 * r + 2);
  sprite.fill(Qt::transparent);
  {
    QPainter p(&sprite);
    p.setRenderHint(QPainter::Antialiasing);
    // The fade ends half a pixel inside the sprite's edge, so no hard border shows. For r = 10 the
    // sprite is 22 wide, the centre is at 11 and the gradient's radius is 10.5.
    QRadialGradient g(QPointF(r + 1, r + 1), r + 0.5);
    QColor clear = color;
    clear.setAlpha(0);
    g.setColorAt(0, color);
    g.setColorAt(1, clear);
    p.fillRect(sprite.rect(), g);
  }
  cache.insert(key, sprite);
  return sprite;
}

// An elliptical glow, made by squashing a circular gradient vertically about the centre of rect. A
// 58 by 30 rect gives a circle of radius 29, scaled by 30/58 to a half-height of 15.
void paint_glow_field(QPainter& p, const QRectF& rect, const QColor& color) {
  // A width of 0 must stop here, as the scale below divides by it.
  if (color.alpha() == 0 || rect.width() <= 0) return;
  p.save();
  const QPointF c = rect.center();
  QRadialGradient g(c, rect.width() / 2);
  QColor clear = color;
  clear.setAlpha(0);
  g.setColorAt(0, color);
  g.setColorAt(1, clear);
  p.translate(c);
  p.scale(1, rect.height() / rect.width());
  p.translate(-c);
  // Larger than the circle, whose diameter is the width. Past the last stop the gradient stays
  // clear, so the extra area paints nothing.
  const double side = 1.5 * rect.width();
  p.setPen(Qt::NoPen);
  p.fillRect(QRectF(c.x() - side / 2, c.y() - side / 2, side, side), g);
  p.restore();
}

void paint_glow_text(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, const std::string& top,
                     const std::string& bottom, const std::string& halo) {
  if (text.isEmpty()) return;
  const QPainterPath path = centred_text_path(rect, text, font);
  const double h = rect.height();
  // An empty halo means no strokes, which is how light skins get plain letters.
  if (!halo.empty()) {
    const QColor halo_color = parse_color(halo);
    // Wide faint strokes first, then narrower and stronger ones over them, so the light builds up
    // toward the letter. For a rect 28 high they are about 10.6, 6.7, 3.9 and 1.7 wide.
    const double widths[] = {0.38, 0.24, 0.14, 0.06};
    const double alphas[] = {0.05, 0.10, 0.18, 0.30};
    for (int i = 0; i < 4; ++i) {
      p.strokePath(path, QPen(with_alpha_factor(halo_color, alphas[i]), std::max(1.0, h * widths[i]), Qt::SolidLine,
                              Qt::RoundCap, Qt::RoundJoin));
    }
  }
  // The fill comes last and covers the inner half of the halo strokes, keeping the letter's edge
  // crisp.
  p.fillPath(path, slanted_gradient(rect, parse_color(top), parse_color(bottom)));
}

void paint_ai_badge(QPainter& p, const QRectF& ring, const QRectF& core, double ring_angle, double t,
                    const SkinArt& art, bool with_star, double ring_radius, double core_radius, double text_size) {
  p.save();
  p.setPen(Qt::NoPen);
  // At t = 0 the badge is drawn without its halo. After that the halo breathes with a period of
  // 3.4: for a ring 20 wide it spans 32 to 35.2, while its alpha moves between 0.225 and 0.5.
  if (t > 0) {
    const double b = std::sin(2 * kPi * t / 3.4);
    const double m = 1 + 0.1 * (0.5 * b + 0.5);
    const double hw = 1.6 * m * ring.width();
    const double hh = 1.6 * m * ring.height();
    const QRectF halo(ring.center().x() - hw / 2, ring.center().y() - hh / 2, hw, hh);
    QRadialGradient g(ring.center(), std::max(hw, hh) / 2);
    QColor glow(124, 138, 255);
    glow.setAlphaF(std::clamp(((0.5 * b + 0.5) * 0.55 + 0.45) * 0.5, 0.0, 1.0));
    QColor clear = glow;
    clear.setAlpha(0);
    g.setColorAt(0, glow);
    g.setColorAt(1, clear);
    p.setBrush(g);
    p.drawRoundedRect(halo, 0.38 * ring.width(), 0.38 * ring.height());
  }

  // A second save, so that the rotation turns only the ring; the core, star and letters stay
  // upright.
  p.save();
  p.translate(ring.center());
  p.rotate(ring_angle);
  // Qt runs a conical gradient counter-clockwise, here from the top, so the colours are placed as
  // 0, 3, 2, 1 to read 0, 1, 2, 3 clockwise. The first colour stands at both ends to close the
  // seam.
  QConicalGradient conic(QPointF(0, 0), 90);
  conic.setColorAt(0, parse_color(art.ring_colors[0]));
  conic.setColorAt(0.25, parse_color(art.ring_colors[3]));
  conic.setColorAt(0.5, parse_color(art.ring_colors[2]));
  conic.setColorAt(0.75, parse_color(art.ring_colors[1]));
  conic.setColorAt(1, parse_color(art.ring_colors[0]));
  p.setBrush(conic);
  p.drawRoundedRect(QRectF(-ring.width() / 2, -ring.height() / 2, ring.width(), ring.height()), ring_radius,
                    ring_radius);
  p.restore();

  // From here to the final restore the origin is the core's centre; the star and text coordinates
  // below rely on it.
  p.translate(core.center());
  const double w = core.width();
  const double h = core.height();
  QLinearGradient core_fill(QPointF(-0.25 * w, -0.43 * h), QPointF(0.25 * w, 0.43 * h));
  core_fill.setColorAt(0, parse_color(art.core_colors[0]));
  core_fill.setColorAt(0.48, parse_color(art.core_colors[1]));
  core_fill.setColorAt(1, parse_color(art.core_colors[2]));
  p.setBrush(core_fill);
  p.drawRoundedRect(QRectF(-w / 2, -h / 2, w, h), core_radius, core_radius);

  // Centres a text box 0.72 of text_size high; with a star, text_top is replaced below.
  double text_top = -0.36 * text_size;
  if (with_star) {
    const double b = 0.127 * ring.width();
    const double gap = 0.038 * ring.width();
    // Star, gap and text are centred as one stack. A ring 100 wide with text_size 30 gives 12.7 +
    // 3.8 + 21.6 = 38.1, so the stack starts at -19.05 and the text at -2.55.
    const double stack_top = -(b + gap + 0.72 * text_size) / 2;
    const double yc = stack_top + b / 2;
    QPainterPath star;
    // Four points at half of b from the centre, joined through inner corners at 0.13 of b, which
    // gives the narrow waist.
    star.moveTo(0, yc - b / 2);
    star.lineTo(0.13 * b, yc - 0.13 * b);
    star.lineTo(b / 2, yc);
    star.lineTo(0.13 * b, yc + 0.13 * b);
    star.lineTo(0, yc + b / 2);
    star.lineTo(-0.13 * b, yc + 0.13 * b);
    star.lineTo(-b / 2, yc);
    star.lineTo(-0.13 * b, yc - 0.13 * b);
    star.closeSubpath();
    QLinearGradient star_fill(QPointF(-0.3 * b, yc - b / 2), QPointF(0.3 * b, yc + b / 2));
    star_fill.setColorAt(0, parse_color(art.star_colors[0]));
    star_fill.setColorAt(1, parse_color(art.star_colors[1]));
    p.fillPath(star, star_fill);
    text_top = stack_top + b + gap;
  }

  QFont font(QStringLiteral("Segoe UI"));
  font.setWeight(QFont::Bold);
  // setPixelSize needs a value above 0. A 16-pixel logo asks for 0.83, which truncates to 0, hence
  // the lower bound of 1.
  font.setPixelSize(std::max(1, static_cast<int>(text_size)));
  const QRectF text_rect(-w / 2, text_top, w, 0.72 * text_size);
  const QPainterPath letters = centred_text_path(text_rect, QStringLiteral("AI"), font);
  const QPointF tc = text_rect.center();
  QLinearGradient text_fill(QPointF(tc.x() - 0.4 * text_rect.width(), tc.y() - 0.5 * text_rect.height()),
                            QPointF(tc.x() + 0.4 * text_rect.width(), tc.y() + 0.5 * text_rect.height()));
  text_fill.setColorAt(0, parse_color(art.badge_text_colors[0]));
  text_fill.setColorAt(0.6, parse_color(art.badge_text_colors[1]));
  text_fill.setColorAt(1, parse_color(art.badge_text_colors[2]));
  p.fillPath(letters, text_fill);
  p.restore();
}

namespace {

// Where the logo's word, rule and subtitle go at one size.
struct LogoLayout {
  double s = 0;  // edge length
  SizeClass size_class = SizeClass::Full;
  bool light = false;  // a light skin: plain letters, no halos, a bolder subtitle
  double letter = 0;   // letter height
  QFont mark;
  QString word;  // "MML" at full size, else "M"
  QFont subtitle;
  double subtitle_height = 0;
  double rule_height = 0;
  double top = 0;       // of the letters
  double rule_top = 0;  // full size only
};

LogoLayout logo_layout(const SkinArt& art, int size) {
  LogoLayout l;
  const double s = size;
  l.s = s;
  // Sizes up to 20 are Small, 21 to 40 Medium, and 41 upward Full.
  l.size_class = size <= 20 ? SizeClass::Small : size <= 40 ? SizeClass::Medium : SizeClass::Full;
  const QColor middle = parse_color(art.background_middle);
  // Weighs the channels by their perceived brightness and judges the skin by its middle background
  // colour alone. A grey of 160 gives 0.63 and counts as light; 150 gives 0.59 and does not.
  l.light = (0.2126 * middle.red() + 0.7152 * middle.green() + 0.0722 * middle.blue()) / 255.0 > 0.6;
  const bool full = l.size_class == SizeClass::Full;

  const double j = l.size_class == SizeClass::Small    ? 0.48 * s
                   : l.size_class == SizeClass::Medium ? 0.42 * s
                                                       : 0.28 * s;
  l.letter = j;
  l.mark = QFont(QStringLiteral("Arial Black"));
  l.mark.setWeight(QFont::Black);
  l.mark.setPixelSize(std::max(1, static_cast<int>(j)));
  l.mark.setLetterSpacing(QFont::AbsoluteSpacing, -0.01 * j);
  l.word = full ? QStringLiteral("MML") : QStringLiteral("M");

  l.subtitle = QFont(QStringLiteral("Segoe UI"));
  // Full logos up to 160 get a relatively larger subtitle with tighter spacing: size 160 gives 10
  // pixels (from 10.24), size 161 only 8 (from 8.37).
  const double sub_px = (full && s <= 160) ? 0.064 * s : 0.052 * s;
  l.subtitle.setPixelSize(std::max(1, static_cast<int>(sub_px)));
  l.subtitle.setLetterSpacing(QFont::AbsoluteSpacing, (full && s <= 160 ? 0.08 : 0.16) * sub_px);
  if (l.light) l.subtitle.setWeight(QFont::DemiBold);

  // The word alone is centred; at full size the word, rule and subtitle are
  // centred as one block.
  l.top = (s - j) / 2;
  l.rule_height = std::max(1.0, 0.012 * s);
  // Measured after the size and weight are set, since the block below is centred with it.
  l.subtitle_height = QFontMetricsF(l.subtitle).height();
  if (full) {
    // For s = 100 and a subtitle 9 high, the block is 28 + 8.5 + 1.2 + 7 + 9 = 53.7, so the
    // letters start at 23.15 and the rule at 59.65. paint_logo_rule_and_subtitle repeats the 0.07
    // s gap; change both together.
    const double block = j + 0.085 * s + l.rule_height + 0.07 * s + l.subtitle_height;
    l.top = (s - block) / 2;
    l.rule_top = l.top + j + 0.085 * s;
  }
  return l;
}

// The rounded tile with its outline and gradient; what follows is clipped to
// it, so the outline's outer half survives the background.
void paint_logo_tile(QPainter& p, const SkinArt& art, double s) {
  // Inset by half a pixel, which puts the edge of the tile on pixel centres.
  const QRectF tile(0.5, 0.5, s - 1, s - 1);
  const double corner = 0.14 * s;
  const QColor outline = parse_color(art.outline);
  if (outline.alpha() > 0) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(outline, std::max(1.0, 0.045 * s)));
    p.drawRoundedRect(tile, corner, corner);
  }
  QPainterPath clip;
  clip.addRoundedRect(tile, corner, corner);
  // The clip stays on the painter, so the lights, letters and badge that follow are all held to
  // the tile. It has to come after the outline stroke.
  p.setClipPath(clip);

  QLinearGradient background(QPointF(0, 0), QPointF(0, s));
  background.setColorAt(0, parse_color(art.background_top));
  background.setColorAt(0.5, parse_color(art.background_middle));
  background.setColorAt(1, parse_color(art.background_bottom));
  p.fillRect(tile, background);
}

// Glow fields, the pulsing rings, the particle bands (not at the smallest
// size) and the grid, all behind the letters.
void paint_logo_lights(QPainter& p, const SkinArt& art, double s, double t, SizeClass size_class) {
  // The lower two fields reach 0.05 s past the left and right edges and rely on the tile's clip to
  // cut them off.
  paint_glow_field(p, QRectF(0.21 * s, 0.21 * s, 0.58 * s, 0.30 * s), with_alpha_factor(parse_color(art.glow_top), 0.55));
  paint_glow_field(p, QRectF(-0.05 * s, 0.52 * s, 0.42 * s, 0.24 * s),
                   with_alpha_factor(parse_color(art.glow_left), 0.55));
  paint_glow_field(p, QRectF(0.63 * s, 0.52 * s, 0.42 * s, 0.24 * s),
                   with_alpha_factor(parse_color(art.glow_right), 0.55));

  const double pulse = size_class == SizeClass::Full ? 0.35 : 0.30;
  // The three periods differ, so the glows don't swell in step; the flipped one also starts at its
  // peak.
  paint_pulse_glow(p, s, t, 0.09 * s, 0.11 * s, 0.42 * s, parse_color(art.ring_colors[1]), 15, false, pulse);
  paint_pulse_glow(p, s, t, 0.89 * s, 0.91 * s, 0.46 * s, parse_color(art.ring_colors[2]), 19, true, pulse);
  paint_pulse_glow(p, s, t, 0.77 * s, 0.19 * s, 0.26 * s, parse_color(art.ring_colors[0]), 13, false, pulse);

  if (size_class != SizeClass::Small) {
    const double band = size_class == SizeClass::Medium ? 0.16 : 0.42;
    // The middle band is flipped and runs against the other two. Medium logos use a weaker band
    // factor, 0.16 instead of 0.42.
    paint_particle_band(p, s, t, 0.47 * s, 0.16 * s, 0.12 * s, parse_color(art.rule_start), 0.55, 46, false, band);
    paint_particle_band(p, s, t, 0.53 * s, 0.21 * s, 0.15 * s, parse_color(art.ring_colors[1]), 0.42, 62, true, band);
    paint_particle_band(p, s, t, 0.43 * s, 0.12 * s, 0.10 * s, parse_color(art.ring_colors[2]), 0.38, 54, false, band);
  }
  paint_grid(p, s, parse_color(art.rule_start));
}

// Each letter in its own colours: at the smallest size filled and edged in
// its halo colour, else as glow text (with halo strokes unless the skin is
// light).
void paint_logo_letters(QPainter& p, const SkinArt& art, const LogoLayout& l) {
  const QFontMetricsF mark_metrics(l.mark);
  // Centres the word by its advance widths; each letter then takes a cell of its own advance.
  double x = (l.s - mark_metrics.horizontalAdvance(l.word)) / 2;
  for (int i = 0; i < l.word.size(); ++i) {
    const QString letter = l.word.mid(i, 1);
    const double advance = mark_metrics.horizontalAdvance(letter);
    const QRectF rect(x, l.top, advance, l.letter);
    // Indexed by position in the word, so the two M's of "MML" can differ and art.letters must
    // hold three entries. The single "M" of smaller logos uses the first.
    const SkinArt::Letter& colors = art.letters[static_cast<std::size_t>(i)];
    if (l.size_class == SizeClass::Small) {
      const double f = l.light ? 0.0 : 0.25;
      const QPainterPath path = centred_text_path(rect, letter, l.mark);
      p.fillPath(path, slanted_gradient(rect, lifted(parse_color(colors.top), f), lifted(parse_color(colors.bottom), f)));
      QColor halo = parse_color(colors.halo);
      // Replaces whatever alpha the skin's halo colour carries, unlike the glow strokes, which
      // scale it.
      halo.setAlpha(235);
      p.strokePath(path, QPen(halo, std::max(1.0, 0.06 * l.s), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    } else {
      const double f = l.light ? 0.0 : 0.28;
      const std::string halo = l.light ? std::string() : colors.halo;
      // name() gives #RRGGBB, so any alpha in the letter colours is dropped here and the fill is
      // opaque.
      paint_glow_text(p, rect, letter, l.mark, lifted(parse_color(colors.top), f).name().toStdString(),
                      lifted(parse_color(colors.bottom), f).name().toStdString(), halo);
    }
    x += advance;
  }
}

// Full size only: the fading rule under the word and the subtitle below it.
void paint_logo_rule_and_subtitle(QPainter& p, const SkinArt& art, const LogoLayout& l) {
  const double s = l.s;
  // Spans 0.14 s to 0.86 s, so it is centred. It fades in over the first 30 percent and out over
  // the last 30.
  const QRectF rule(0.14 * s, l.rule_top, 0.72 * s, l.rule_height);
  QLinearGradient g(rule.topLeft(), rule.topRight());
  g.setColorAt(0, QColor(0, 0, 0, 0));
  g.setColorAt(0.3, parse_color(art.rule_start));
  g.setColorAt(0.7, parse_color(art.rule_end));
  g.setColorAt(1, QColor(0, 0, 0, 0));
  p.fillRect(rule, g);
  p.setFont(l.subtitle);
  p.setPen(parse_color(art.subtitle_text));
  p.drawText(QRectF(0, l.rule_top + l.rule_height + 0.07 * s, s, l.subtitle_height), Qt::AlignHCenter | Qt::AlignTop,
             QStringLiteral("TABRIX SOFTWARE"));
}

// The "AI" badge at the top right, placed and sized per size class.
void paint_logo_badge(QPainter& p, const SkinArt& art, const LogoLayout& l, double t) {
  // Position, width, core inset and text size, each as a fraction of the edge length.
  struct Badge {
    double x, y, w, inset, text;
  };
  const Badge badge = l.size_class == SizeClass::Small    ? Badge{0.655, 0.215, 0.115, 0.008, 0.052}
                      : l.size_class == SizeClass::Medium ? Badge{0.665, 0.185, 0.14, 0.01, 0.064}
                                                          : Badge{0.775, 0.105, 0.175, 0.012, 0.082};
  const double s = l.s;
  const QRectF ring(badge.x * s, badge.y * s, badge.w * s, badge.w * s);
  const double inset = badge.inset * s;
  // For s = 100 at full size, the ring is 17.5 wide and ends at x = 95, with a core of 15.1 inside
  // it. The ring turns 72 degrees per unit of t, a full turn every 5.
  paint_ai_badge(p, ring, ring.adjusted(inset, inset, -inset, -inset), 72 * t, t, art, false, 0.06 * s, 0.047 * s,
                 badge.text * s);
}

}  // namespace

QPixmap render_logo_pixmap(const Skin& skin, int size, double t) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  // A painter can't open on an empty pixmap, so such sizes leave before one is made.
  if (size <= 0) return pixmap;
  const SkinArt& art = skin.art;
  const LogoLayout layout = logo_layout(art, size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Painted back to front. The tile must come first, as it also sets the clip for the rest.
  paint_logo_tile(p, art, layout.s);
  paint_logo_lights(p, art, layout.s, t, layout.size_class);
  paint_logo_letters(p, art, layout);
  if (layout.size_class == SizeClass::Full) paint_logo_rule_and_subtitle(p, art, layout);
  paint_logo_badge(p, art, layout, t);
  return pixmap;
}

QPixmap fade_pixmap(const QPixmap& source, double opacity) {
  if (source.isNull()) return source;
  const double a = std::clamp(opacity, 0.0, 1.0);
  // Through an image with an alpha channel: an opaque pixmap has none to scale.
  QImage copy = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&copy);
    // Multiplies the image's alpha and colour by the fill's alpha; the fill's black plays no part.
    // An opacity of 0.5 becomes alpha 128.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.fillRect(copy.rect(), QColor(0, 0, 0, static_cast<int>(std::lround(a * 255))));
  }
  QPixmap faded = QPixmap::fromImage(copy);
  // Keeps the logical size of a high-density source the same after the fade.
  faded.setDevicePixelRatio(source.devicePixelRatio());
  return faded;
}

}  // namespace mml::ui
