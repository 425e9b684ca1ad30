// The animated intro over the primary screen's work area while the program
// starts: gradient, glow fields, glyph rain on both sides, drifting particles
// and motes, corner brackets and the revealed wordmark with its badge. It
// finishes once its minimum time has passed (and the owner's readiness test
// agrees, for at most 30 s), or at once on Esc or a left click.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

class QPainter;

namespace mml::ui {

struct SkinArt;

// The 40 glyphs of the rain: twenty ASCII digits and symbols, twenty katakana.
const QString& rain_glyphs();

class StartupSplash : public QWidget {
  Q_OBJECT

 public:
  struct Particle {
    double x = 0;  // 0..1 of the width
    double speed = 0;
    double size = 0;
    double phase = 0;  // radians
    double seed = 0;   // 0..1
  };
  struct Mote {
    double seed = 0;
  };
  struct RainColumn {
    double row = 0;  // in cells; negative above the top
    int colour = 0;  // index into rain_colors
    int glyph = 0;   // index into rain_glyphs
  };

  explicit StartupSplash(int min_duration_ms = 1700, QWidget* parent = nullptr);
  ~StartupSplash() override = default;

  std::function<void()> on_finished;
  std::function<bool()> ready_predicate;

  void start();
  bool is_finished() const { return finished; }
  int cell_size() const { return cell_px; }
  std::size_t column_count() const { return columns.size(); }
  double animation_clock() const { return anim_clock; }
  // Paints one frame at time t seconds onto painter (the widget's size);
  // paintEvent calls it with the elapsed time.
  void paint_frame(QPainter& painter, double t);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void init_scene();
  void check_finish();
  void finish();

  // The steps of one frame, bottom layer first. advance_clock moves the
  // particles' clock and returns the seconds since the last frame (1/60 for
  // the first, at most 0.1).
  double advance_clock();
  void paint_rain(QPainter& painter, const SkinArt& art, double dt);
  void paint_particles(QPainter& painter, const SkinArt& art) const;
  void paint_wordmark(QPainter& painter, const SkinArt& art, double t, double top) const;

  int min_duration_ms = 1700;
  bool finished = false;
  QTimer frame_timer;
  QElapsedTimer elapsed;
  std::vector<Particle> particles;
  std::vector<Mote> motes;
  std::vector<RainColumn> columns;
  QPixmap rain;
  int cell_px = 16;
  double anim_clock = 0;
  std::int64_t last_paint_ms = 0;

  // The still layers of a frame (gradient and glow fields below, vignette
  // above), painted once per size and skin: full-screen gradients cost more
  // than the 33 ms tick allows when painted every frame.
  void refresh_still_layers(int width, int height);
  QPixmap backdrop_layer;
  QPixmap vignette_layer;
  QPixmap wordmark_layer;  // the three letters with their halos
  QPointF wordmark_origin;
  double wordmark_right = 0;  // where the word ends: the badge hangs there
  std::string still_layers_skin;
};

// One corner bracket: a horizontal arm of length l from (x, y) and a
// vertical arm at the outer end, pointing into the screen.
void paint_corner_bracket(QPainter& painter, double x, double y, double l, double w, double h, const QPen& pen);

}  // namespace mml::ui
