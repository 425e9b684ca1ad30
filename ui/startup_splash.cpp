// The start-up splash.
#include "ui/startup_splash.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ui/active_palette.h"
#include "ui/logo_art.h"

namespace mml::ui {

namespace {

// A value in 0..1. rand() tops out at RAND_MAX, which is 32767 only on
// Windows; dividing by the constant there would give values up to 65,536.
double random_unit() { return static_cast<double>(std::rand()) / RAND_MAX; }

// Linear progress from 0 at `start` to 1 after `span` seconds, clamped on both sides; the curve
// comes from the cube in entry_lag. With start 1.0 and span 1.2, t = 1.6 gives 0.5.
double ease_in(double t, double start, double span) { return std::clamp((t - start) / span, 0.0, 1.0); }

QColor ramp_colour(const SkinArt& art, double position, double alpha) {
  // The position is rounded down to steps of 1/24 and spread over the three gaps between four ramp
  // colours. Position 0.5 gives q = 1.5, so k = 1 and f = 0.5: halfway between colours 1 and 2.
  double q = std::clamp(std::floor(position * 24) / 24, 0.0, 1.0) * 3;
  // At position 1, q is 3; capping k at 2 keeps k + 1 on the last colour, which f = 1 then selects
  // in full.
  const int k = std::min(static_cast<int>(q), 2);
  const double f = q - k;
  const QColor a = parse_color(art.particle_ramp[static_cast<std::size_t>(k)]);
  const QColor b = parse_color(art.particle_ramp[static_cast<std::size_t>(k + 1)]);
  QColor c(static_cast<int>(a.red() + (b.red() - a.red()) * f), static_cast<int>(a.green() + (b.green() - a.green()) * f),
           static_cast<int>(a.blue() + (b.blue() - a.blue()) * f));
  c.setAlphaF(std::clamp(alpha, 0.0, 1.0));
  return c;
}

QColor alpha_scaled(QColor c, double factor) {
  c.setAlphaF(std::clamp(c.alphaF() * factor, 0.0, 1.0));
  return c;
}

// How far a part still lags behind its place as it rises into view: 1 before
// `start`, easing out to 0 over `span` seconds.
double entry_lag(double t, double start, double span) { return std::pow(1 - ease_in(t, start, span), 3); }

// The title block, centred a little above the middle: the wordmark, a rule
// under it and the subtitle below that.
struct TitleLayout {
  double mark = 0;  // letter height of the wordmark
  double sub = 0;   // pixel size of the subtitle
  double box = 0;   // height of the subtitle's line
  double top = 0;   // top of the wordmark
  double bottom() const { return top + mark; }
};

TitleLayout title_layout(double w, double h) {
  TitleLayout title;
  // The lower limits keep the sizes positive and the subtitle at 9 px or more on a very narrow
  // widget.
  title.mark = std::max(0.19 * w, 1.0);
  title.sub = std::max(0.023 * w, 9.0);
  title.box = title.sub * 1.6;
  // Centres the sum of gap, wordmark, 2 px rule, gap and subtitle line, then lifts it by 0.02 of
  // the width. At 1000 x 600 the sum is 32 + 190 + 2 + 26 + 36.8 = 286.8, so top is 156.6 - 20 =
  // 136.6. The painters below repeat these gaps, so a change here must be made there too.
  title.top = (h - (0.032 * w + title.mark + 2 + 0.026 * w + title.box)) * 0.5 - 0.02 * w;
  return title;
}

// Two passes over the four corners: the gradient arms, then their halo.
void paint_corner_brackets(QPainter& p, const SkinArt& art, double w, double h) {
  const double arm = 0.044 * w;
  // The right-hand corners start one arm length further in, so that their outer end lands on 0.96
  // of the width. At a width of 1000 the arm is 44 and runs from 916 to 960.
  const QPointF corners[] = {{0.04 * w, 0.04 * h}, {0.96 * w - arm, 0.04 * h}, {0.04 * w, 0.96 * h}, {0.96 * w - arm, 0.96 * h}};
  for (int pass = 0; pass < 2; ++pass) {
    for (const QPointF& corner : corners) {
      QPen pen;
      if (pass == 0) {
        QLinearGradient g(QPointF(corner.x(), 0), QPointF(corner.x() + arm, 0));
        g.setColorAt(0, parse_color(art.bracket_start));
        g.setColorAt(1, parse_color(art.bracket_end));
        pen = QPen(QBrush(g), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
      } else {
        pen = QPen(alpha_scaled(parse_color(art.letters[0].halo), 0.5), 5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
      }
      paint_corner_bracket(p, corner.x(), corner.y(), arm, w, h, pen);
    }
  }
}

// The rule under the wordmark grows from the middle once the word is in.
void paint_title_rule(QPainter& p, const SkinArt& art, double t, double w, const TitleLayout& title) {
  // At t = 1.6 the lag is 0.5 cubed, or 0.125, so the rule has 0.875 of its full length: 455 px at
  // a width of 1000.
  const double g = 1 - entry_lag(t, 1.0, 1.2);
  if (g <= 0) return;
  const double length = 0.52 * w * g;
  const double x = (w - length) * 0.5;
  const double y = 0.032 * w + title.bottom();
  QLinearGradient rule(QPointF(x, 0), QPointF(x + length, 0));
  rule.setColorAt(0, QColor(0, 0, 0, 0));
  rule.setColorAt(0.3, parse_color(art.rule_start));
  rule.setColorAt(0.7, parse_color(art.rule_end));
  rule.setColorAt(1, QColor(0, 0, 0, 0));
  p.fillRect(QRectF(x, y, length, 2), rule);
  // The halo band goes over the finished rule and reaches 2 px past it above and below.
  p.fillRect(QRectF(x, y - 2, length, 6), alpha_scaled(parse_color(art.letters[0].halo), 0.6));
}

void paint_subtitle(QPainter& p, const SkinArt& art, double t, double w, const TitleLayout& title) {
  const double k = entry_lag(t, 1.2, 1.2);
  // Nothing is drawn until the entry begins; after that opacity and offset both follow k, from
  // invisible and 26 px low to solid and in place.
  if (1 - k <= 0) return;
  QFont font(QStringLiteral("Segoe UI"));
  font.setPixelSize(std::max(1, static_cast<int>(title.sub)));
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.42 * title.sub);
  p.save();
  p.setOpacity(1 - k);
  p.translate(0, k * 26);
  // Skips the same gaps title_layout added up: down to the rule, its 2 px, then 0.026 of the
  // width.
  paint_glow_text(p, QRectF(0, 0.032 * w + title.bottom() + 2 + 0.026 * w, w, title.box),
                  QStringLiteral("TABRIX SOFTWARE"), font, art.subtitle_text, art.subtitle_text, std::string());
  p.restore();
}

// The maker's name near the bottom, under a short fading rule.
void paint_maker_line(QPainter& p, const SkinArt& art, double t, double w, double h) {
  const double k = entry_lag(t, 1.6, 1.4);
  if (1 - k <= 0) return;
  const double px = std::max(0.016 * w, 7.0);
  QFont font(QStringLiteral("Segoe UI"));
  font.setPixelSize(std::max(1, static_cast<int>(px)));
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.55 * px);
  p.save();
  p.setOpacity(1 - k);
  const double b = 1.4 * px;
  // The text box ends at 0.92 of the height. At 1000 x 600, px is 16 and b is 22.4, so the text
  // starts at 529.6 and the rule sits 16 px above it.
  const double yb = 0.92 * h - b;
  QLinearGradient rule(QPointF(0.5 * w - 45, 0), QPointF(0.5 * w + 45, 0));
  rule.setColorAt(0, QColor(0, 0, 0, 0));
  rule.setColorAt(0.5, parse_color(art.maker_rule));
  rule.setColorAt(1, QColor(0, 0, 0, 0));
  p.fillRect(QRectF(0.5 * w - 45, yb - 16, 90, 1), rule);
  paint_glow_text(p, QRectF(0, yb, w, b), QStringLiteral("CORVANTA SOFTWARE"), font, art.maker_text, art.maker_text,
                  std::string());
  p.restore();
}

}  // namespace

const QString& rain_glyphs() {
  // The string's length must stay 40, since init_scene and paint_rain both draw their indices with
  // rand() % 40.
  static const QString glyphs = QStringLiteral("01<>{}[]/\\|=+-*#$&!;アイウエオカキクケコサシスセソタチツテト");
  return glyphs;
}

StartupSplash::StartupSplash(int min_ms, QWidget* parent) : QWidget(parent), min_duration_ms(min_ms) {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // Qt may skip clearing the background, because each frame begins with a backdrop the size of the
  // widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The geometry has to be set before init_scene, which sizes the rain layer and its columns from
  // width() and height().
  if (QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->availableGeometry());
  init_scene();
  frame_timer.setInterval(33);
  connect(&frame_timer, &QTimer::timeout, this, [this] { update(); });
}

void StartupSplash::init_scene() {
  const int w = width();
  const int h = height();
  // A widget without an area keeps whatever scene it had; paint_rain copes with a rain layer that
  // was never made.
  if (w <= 0 || h <= 0) return;
  rain = QPixmap(w, h);
  rain.fill(Qt::transparent);
  // One cell is a ninetieth of the width but at least 12 px. A width of 1920 gives 21 px and 91
  // columns; 800 gives the minimum of 12 px and 66 columns.
  cell_px = std::max(12, static_cast<int>(std::lround(w / 90.0)));
  columns.assign(static_cast<std::size_t>(std::max(1, w / cell_px)), RainColumn{});
  for (RainColumn& column : columns) {
    // Columns start up to 40 cells above the top, so they come into view one after another and not
    // as a single line.
    column.row = -40 * random_unit();
    column.colour = std::rand() % 6;
    column.glyph = std::rand() % 40;
  }
  particles.clear();
  for (int i = 0; i < 620; ++i) {
    Particle p;
    p.x = random_unit();
    p.speed = random_unit() * 1.9 + 0.7;
    p.size = random_unit() * 0.8 + 0.4;
    // A phase anywhere in a full turn, in radians, keeps neighbouring particles from moving in
    // step.
    p.phase = random_unit() * 6.2831853;
    p.seed = random_unit();
    particles.push_back(p);
  }
  motes.clear();
  // Motes differ only in this seed, which shifts their sideways sine; their speed and starting
  // height come from their index in paint_particles.
  for (int i = 0; i < 40; ++i) motes.push_back(Mote{i * 7.7});
}

void StartupSplash::start() {
  // The clock starts before the window shows, so the first paint already has a valid time. Two
  // timers then run side by side: frame_timer asks for repaints, and the 100 ms one only asks
  // whether to finish.
  elapsed.start();
  frame_timer.start();
  show();
  raise();
  auto* check = new QTimer(this);
  check->setInterval(100);
  connect(check, &QTimer::timeout, this, [this] { check_finish(); });
  check->start();
}

void StartupSplash::check_finish() {
  const qint64 e = elapsed.isValid() ? elapsed.elapsed() : 0;
  // Before 30 s both the minimum time and the predicate can hold the splash open, and a missing
  // predicate counts as ready. From 30 s on neither is asked, even if min_duration_ms is longer.
  if (e < 30000) {
    if (e < min_duration_ms) return;
    if (ready_predicate && !ready_predicate()) return;
  }
  finish();
}

void StartupSplash::finish() {
  // The check timer goes on ticking after the close, and Esc or a click may come as well. Setting
  // the flag before close() and the callback means on_finished runs once, even if either leads
  // back here.
  if (finished) return;
  finished = true;
  frame_timer.stop();
  close();
  if (on_finished) on_finished();
}

void StartupSplash::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape)
    finish();
  else
    QWidget::keyPressEvent(event);
}

void StartupSplash::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    finish();
  else
    QWidget::mousePressEvent(event);
}

void StartupSplash::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  init_scene();
  // Zero makes advance_clock treat the next frame as a first one. The still layers need no reset
  // here, because refresh_still_layers compares sizes itself.
  last_paint_ms = 0;
}

void StartupSplash::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A paint before start() shows time 0, when the title parts are still fully transparent.
  paint_frame(painter, elapsed.isValid() ? elapsed.elapsed() / 1000.0 : 0.0);
}

void paint_corner_bracket(QPainter& p, double x, double y, double l, double w, double h, const QPen& pen) {
  p.setPen(pen);
  p.drawLine(QPointF(x, y), QPointF(x + l, y));
  // The vertical arm hangs at the outer end: at x for a left corner, at x + l for a right one. It
  // points down from the upper half and up from the lower half.
  const double vx = x < 0.5 * w ? x : x + l;
  p.drawLine(QPointF(vx, y), QPointF(vx, y < 0.5 * h ? y + l : y - l));
}

void StartupSplash::refresh_still_layers(int width_px, int height_px) {
  const SkinArt& art = current_skin().art;
  // The backdrop's size and the skin's key stand for all three layers, so they must be rebuilt
  // together. Anything else that changes their look has to join this test, or the old pictures
  // stay.
  if (backdrop_layer.size() == QSize(width_px, height_px) && still_layers_skin == current_skin().key) return;
  still_layers_skin = current_skin().key;
  const double w = width_px;
  const double h = height_px;
  backdrop_layer = QPixmap(width_px, height_px);
  {
    QPainter p(&backdrop_layer);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(QPointF(0, 0), QPointF(0, h));
    background.setColorAt(0, parse_color(art.background_top));
    background.setColorAt(0.45, parse_color(art.background_middle));
    background.setColorAt(1, parse_color(art.background_bottom));
    p.fillRect(QRectF(0, 0, w, h), background);
    // Each rectangle is written as centre minus half its size. This one is centred at half the
    // width and 0.18 of the height, so its top lies above the widget and is cut off.
    paint_glow_field(p, QRectF(0.2 * w, 0.18 * h - 0.275 * h, 0.6 * w, 0.55 * h), parse_color(art.glow_top));
    paint_glow_field(p, QRectF(0.16 * w - 0.23 * w, 0.82 * h - 0.25 * h, 0.46 * w, 0.5 * h), parse_color(art.glow_left));
    paint_glow_field(p, QRectF(0.84 * w - 0.23 * w, 0.8 * h - 0.25 * h, 0.46 * w, 0.5 * h), parse_color(art.glow_right));
  }
  // Dropping the old layer first matters when the new skin's vignette is fully transparent: the
  // pixmap stays null and paint_frame skips it.
  vignette_layer = QPixmap();
  const QColor vignette = parse_color(art.vignette);
  if (vignette.alpha() > 0) {
    vignette_layer = QPixmap(width_px, height_px);
    vignette_layer.fill(Qt::transparent);
    QPainter p(&vignette_layer);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(QPointF(0.5 * w, 0.45 * h), 0.75 * std::max(w, h));
    // The inner stops use the vignette's own colour at alpha 0, so only the opacity changes on the
    // way out and not the hue.
    QColor clear = vignette;
    clear.setAlpha(0);
    g.setColorAt(0, clear);
    g.setColorAt(0.55, clear);
    g.setColorAt(1, vignette);
    // Moving the gradient's centre to the origin and back makes the scaling work around that
    // centre, turning the circle into a wide ellipse that stays in place.
    p.translate(0.5 * w, 0.45 * h);
    p.scale(1.2, 0.9);
    p.translate(-0.5 * w, -0.45 * h);
    // Squeezed to 0.9 of the height, the widget's own rectangle would leave
    // bands at the top and bottom without the vignette: fill what covers the
    // whole widget once squeezed.
    p.fillRect(p.transform().inverted().mapRect(QRectF(0, 0, w, h)), g);
  }

  const TitleLayout title = title_layout(w, h);
  const double mark = title.mark;
  const double y0 = title.top;
  QFont mark_font(QStringLiteral("Arial Black"));
  mark_font.setWeight(QFont::Black);
  mark_font.setPixelSize(std::max(1, static_cast<int>(mark)));
  mark_font.setLetterSpacing(QFont::AbsoluteSpacing, -0.01 * mark);
  const QFontMetricsF metrics(mark_font);
  const QString word = QStringLiteral("MML");
  const double start = (w - metrics.horizontalAdvance(word)) * 0.5;
  // The widest halo stroke reaches 0.19 of the letter height past the outline.
  const double pad = std::ceil(0.2 * mark) + 2;
  // The padding surrounds the word on all sides so that the halos are not cut off. Letters 190 px
  // high get 40 px each way, which makes the layer 270 px high.
  const QRectF area(start - pad, y0 - pad, metrics.horizontalAdvance(word) + 2 * pad, mark + 2 * pad);
  wordmark_origin = area.topLeft();
  wordmark_layer = QPixmap(static_cast<int>(std::ceil(area.width())), static_cast<int>(std::ceil(area.height())));
  wordmark_layer.fill(Qt::transparent);
  QPainter p(&wordmark_layer);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Shifts the layer so that the letters can be placed in widget coordinates; paint_wordmark
  // undoes it by drawing the layer at wordmark_origin.
  p.translate(-area.topLeft());
  double x = start;
  for (int i = 0; i < 3; ++i) {
    const QString letter = word.mid(i, 1);
    const double advance = metrics.horizontalAdvance(letter);
    const SkinArt::Letter& colours = art.letters[static_cast<std::size_t>(i)];
    // Each letter is painted alone, since top, bottom and halo colours belong to the letter; x
    // moves on by the letter's own advance.
    paint_glow_text(p, QRectF(x, y0, advance, mark), letter, mark_font, colours.top, colours.bottom, colours.halo);
    x += advance;
  }
  wordmark_right = x;
}

double StartupSplash::advance_clock() {
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  // The 0.1 s cap keeps the rain and particles from jumping after a stall. The title parts follow
  // the time given to paint_frame, so the cap does not delay them.
  const double dt = last_paint_ms != 0 ? std::min((now - last_paint_ms) / 1000.0, 0.1) : 1.0 / 60;
  last_paint_ms = now;
  // The particles' clock runs at 0.51 of real time: a 33 ms frame moves it by about 0.017.
  anim_clock += dt * 0.51;
  return dt;
}

// Glyph rain: the layer keeps its trails, each frame fading them a little.
void StartupSplash::paint_rain(QPainter& p, const SkinArt& art, double dt) {
  if (rain.isNull()) return;
  const double h = height();
  QPainter layer(&rain);
  layer.setRenderHint(QPainter::TextAntialiasing);
  layer.fillRect(rain.rect(), parse_color(art.rain_backdrop));
  QFont font(QStringLiteral("MS Gothic"));
  font.setPixelSize(cell_px);
  layer.setFont(font);
  const double n = static_cast<double>(columns.size());
  const QString& glyphs = rain_glyphs();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    RainColumn& column = columns[i];
    // Distance from the middle, 0 there and capped at 1 towards the sides. With 90 columns, column
    // 45 gives 0, column 60 gives about 0.57 and column 0 gives 1. The test for more than 0.25
    // leaves roughly the middle 15% free of rain.
    const double edge = std::min(std::abs(i / n - 0.5) * 3.4, 1.0);
    const double y = cell_px * column.row;
    if (edge > 0.25 && y > -cell_px) {
      // Each visible column has a 1.2% chance per frame of switching to another glyph.
      if (random_unit() < 0.012) column.glyph = std::rand() % 40;
      QColor colour = parse_color(art.rain_colors[static_cast<std::size_t>(column.colour)]);
      colour.setAlphaF(std::clamp(art.rain_alpha_base + art.rain_alpha_span * edge, 0.0, 1.0));
      layer.setPen(colour);
      layer.drawText(QPointF(static_cast<double>(i) * cell_px, y), glyphs.mid(column.glyph, 1));
    }
    // Once a cell past the bottom, the column goes back up to 30 cells above the top, so its pause
    // before the next fall is random.
    if (y > h + cell_px) column.row = -30 * random_unit();
    // Scaling by dt * 60 ties the fall to time and not to the frame rate: 0.06 to 0.12 cells per
    // sixtieth of a second, or 3.6 to 7.2 cells a second.
    column.row += (random_unit() * 0.06 + 0.06) * dt * 60;
  }
  // The layer's painter has to be finished before its pixmap can be drawn onto the widget.
  layer.end();
  p.drawPixmap(0, 0, rain);
}

// The band of particles waving across the lower part, and the motes that
// drift down the whole screen.
void StartupSplash::paint_particles(QPainter& p, const SkinArt& art) const {
  const double w = width();
  const double h = height();
  const double c = anim_clock;
  for (const Particle& particle : particles) {
    // a is a slow wave running along the band, while b swings at each particle's own speed.
    const double a = std::cos(particle.x * 6 - c * 0.7 + particle.phase);
    const double b = std::sin(c * particle.speed + particle.x * 9 + particle.phase);
    const QColor colour = ramp_colour(art, std::fmod(c * 0.03 + particle.x, 1.0),
                                      (art.particle_alpha_base + art.particle_alpha_span * particle.seed) * 0.6);
    // The band is centred at 0.64 of the height. The own swing reaches 15.6 to 33.6 px depending
    // on the seed, and the shared wave adds up to 8 px.
    const double y = b * (particle.seed * 30 + 26) * 0.6 + h * 0.64 + a * 20 * 0.4;
    int r = static_cast<int>(particle.size * 1.6);
    if (r < 2) r = 1;
    p.drawPixmap(QPointF(w * particle.x - r - 1, y - r - 1), cached_glow_pixmap(colour, r));
  }
  for (int i = 0; i < static_cast<int>(motes.size()); ++i) {
    const double u = std::sin(c * 0.3 + motes[static_cast<std::size_t>(i)].seed);
    // Motes fall at 1, 1.4 or 1.8 times the base speed by index, start 53 px apart, and wrap from
    // the bottom to the top through fmod.
    const double v = std::fmod(((i % 3) * 0.4 + 1) * (c * 30) + i * 53, h);
    const QColor colour = ramp_colour(art, std::fmod(i / 40.0 + 0.2, 1.0), 0.21);
    p.drawPixmap(QPointF((u * 0.5 + 0.5) * w - 2, v - 2), cached_glow_pixmap(colour, 2));
  }
}

// The letters (still, painted once per size and skin) rise into place with
// the turning badge at the end of the word.
void StartupSplash::paint_wordmark(QPainter& p, const SkinArt& art, double t, double top) const {
  const double w = width();
  const double k = entry_lag(t, 0.2, 1.4);
  p.save();
  p.setOpacity(1 - k);
  // The shift and opacity cover letters and badge alike, so the badge rises with the word.
  p.translate(0, k * 26);
  if (!wordmark_layer.isNull()) p.drawPixmap(wordmark_origin, wordmark_layer);
  const double x = wordmark_right;
  const double s = 0.015 * w;
  const double d = 1.58 * s;
  // The badge's place is measured from the word's end in units of s. At a width of 1000, s is 15,
  // so the 23.7 px ring starts 7.05 px right of the word and 13.8 px above the letters' top.
  const QRectF ring(x + 2.05 * s - d, top - 0.92 * s, d, d);
  paint_ai_badge(p, ring, ring.adjusted(0.1 * s, 0.1 * s, -0.1 * s, -0.1 * s), t * 72, t, art, true, 0.4 * s,
                 0.31 * s, 0.78 * s);
  p.restore();
}

void StartupSplash::paint_frame(QPainter& p, double t) {
  const SkinArt& art = current_skin().art;
  const double w = width();
  const double h = height();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Each call moves the clock on, so painting twice with the same t still advances rain and
  // particles.
  const double dt = advance_clock();

  // Must come before any drawing: it fills the backdrop and vignette and sets the wordmark's
  // position. With size and skin unchanged it returns at once.
  refresh_still_layers(width(), height());
  p.drawPixmap(0, 0, backdrop_layer);
  paint_rain(p, art, dt);
  paint_particles(p, art);
  // The vignette darkens the moving layers but not the brackets and the title, which are painted
  // after it.
  if (!vignette_layer.isNull()) p.drawPixmap(0, 0, vignette_layer);
  paint_corner_brackets(p, art, w, h);

  const TitleLayout title = title_layout(w, h);
  paint_wordmark(p, art, t, title.top);
  paint_title_rule(p, art, t, w, title);
  paint_subtitle(p, art, t, w, title);
  paint_maker_line(p, art, t, w, h);
}

}  // namespace mml::ui
