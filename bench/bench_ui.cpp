// Frame costs of the GUI's animations, each beside the tick it must fit in:
// a 1920 x 1080 splash frame (33 ms timer), one taskbar water frame with its
// native icon conversion (90 ms timer), and the 102 px hero logo (100 ms
// timer). Runs offscreen.
//
//   cmake --build build --target bench_ui && build/bin/bench_ui [frames]
#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_help.h"
#include "tools/capture_generator.h"
#include "ui/active_palette.h"
#include "ui/app_icons.h"
#include "ui/logo_art.h"
#include "ui/startup_splash.h"
#include "ui/water_icon.h"

namespace {

// Median milliseconds of one call over `frames` calls (after one warm-up).
template <typename Fn>
double median_ms(int frames, Fn fn) {
  fn(0);
  std::vector<double> ms;
  for (int i = 1; i <= frames; ++i) {
    const double t0 = mml::bench::now_seconds();
    fn(i);
    ms.push_back((mml::bench::now_seconds() - t0) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void report(const char* what, double ms, double tick_ms) {
  std::printf("%-44s %8.2f ms   tick %5.0f ms   %5.1f%% of the tick\n", what, ms, tick_ms, 100 * ms / tick_ms);
}

}  // namespace

const char* const kUsage =
    "usage: bench_ui [FRAMES]\n"
    "  FRAMES   frames measured per animation, at least 5 (default 60)\n";

int main(int argc, char** argv) {
  if (mml::bench::asked_for_help(argc, argv, kUsage)) return 0;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int frames = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  const mml::ui::Skin& skin = mml::ui::current_skin();

  mml::ui::StartupSplash splash(3000);
  splash.resize(1920, 1080);
  QPixmap target(1920, 1080);
  const double splash_ms = median_ms(frames, [&](int i) {
    QPainter painter(&target);
    splash.paint_frame(painter, 0.2 + i * 0.033);
  });

  const QIcon base = mml::ui::make_skin_icon_set(skin).icon;
  const double water_ms = median_ms(frames, [&](int i) {
    const QIcon frame = mml::ui::compose_water_icon(base, 256, std::fmod(i * 1.7, 100.0), i * 0.09, false, 0);
    const auto handle = mml::ui::make_hicon(frame.pixmap(QSize(256, 256)));
    if (handle.isNull()) std::abort();
  });

  const double logo_ms = median_ms(frames, [&](int i) { mml::ui::render_logo_pixmap(skin, 102, i * 0.1); });

  std::printf("median of %d frames, skin %s, offscreen\n", frames, skin.key.c_str());
  report("splash frame 1920 x 1080", splash_ms, 33);
  report("water icon frame 256 px + native icon", water_ms, 90);
  report("hero logo 102 px", logo_ms, 100);
  return 0;
}
