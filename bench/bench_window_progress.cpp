// The window's progress as a user sees it, measured from outside: the real
// window on the offscreen platform with a fresh profile exports a first
// folder (a try of one small capture), then the real folder, each by clicks
// on its widgets. Every 0.25 s of the second export the notice bar's text and
// the progress bar are read, and a screenshot is kept; once the export is over
// the samples are judged against its true end:
//   - the percent within 15 points of the elapsed share (between 10 % and 90 %
//     of the run), the worst gap, whether it ever went back;
//   - the remaining time shown ("预计剩余耗时约N"), between 15 % and 90 %:
//     outside 0.5-2x of the truth and more than 5 s off, and how often shown;
//   - the longest a percent stood, and the estimate shown before the export
//     ("预计耗时约N") beside the true time.
// The screenshots at a quarter, a half and three quarters of the run are
// written to --shots. --stop-at S stops the whole program (SIGSTOP, from a
// child) S seconds into the second export for --stop-for seconds: the
// judging leaves the stop out, so the remaining time shown after it is
// judged against the work left.
//   bench_window_progress --first-bytes 20000 --files 10000 --bytes 200000000 --formats csv,db --shots out
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "app/start/graphical_setup.h"
#include "app/window/main_window.h"
#include "app/window/main_window_probe.h"
#include "bench/bench_help.h"
#include "bench/bench_window_help.h"
#include "tools/capture_generator.h"
#include "ui/marquee_bar.h"
#include "ui/themed_dialog.h"

namespace fs = std::filesystem;
using mml::bench::now_seconds;

namespace {

const char* const kUsage =
    "usage: bench_window_progress [--first-bytes N] [--files N] [--bytes N] [--formats csv,xlsx,db]\n"
    "                             [--shots DIR] [--work DIR] [--stop-at S [--stop-for S]]\n"
    "  --first-bytes N  the first try: one capture of N bytes (default 20000; 0 leaves it out)\n"
    "  --files N        captures of the real folder (default 10000)\n"
    "  --bytes N        bytes of the real folder (default 200000000)\n"
    "  --formats LIST   formats of both exports (default csv,db)\n"
    "  --shots DIR      where the screenshots at 1/4, 1/2 and 3/4 go (default: none)\n"
    "  --stop-at S      stop the program S seconds into the second export (SIGSTOP) ...\n"
    "  --stop-for S     ... for S seconds (default 10); the judging leaves the stop out\n";

struct Sample {
  double at = 0;  // seconds from the click
  int percent = 0;
  std::string text;
  QPixmap shot;
};

const mml::app::WindowWidgets& widgets_of(mml::app::MainWindow& window) {
  return mml::app::MainWindowProbe(window).widgets();
}

void run_until(const std::function<bool()>& done) {
  while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

std::string notice_text(mml::app::MainWindow& window) {
  return widgets_of(window).notice_bar->line_label()->text().toStdString();
}

void set_formats(mml::app::MainWindow& window, const std::string& formats) {
  for (const auto& [key, button] : widgets_of(window).format_buttons) {
    const bool on = formats.find(key) != std::string::npos;
    if (button->isChecked() != on) button->click();
  }
}

void scan(mml::app::MainWindow& window, const fs::path& folder) {
  widgets_of(window).input_dir_edit->setText(QString::fromStdString(folder.string()));
  widgets_of(window).scan_button->click();
  run_until([&] { return !mml::app::MainWindowProbe(window).busy() && !mml::app::MainWindowProbe(window).scan_running(); });
}

// Seconds in a duration text ("约12 秒", "约3 分钟", "约1.5 小时").
std::optional<double> seconds_in(const std::string& text, const std::string& label) {
  const std::regex pattern(label + "约\\s*([0-9.]+)\\s*(秒|分钟|小时)");
  std::smatch m;
  if (!std::regex_search(text, m, pattern)) return std::nullopt;
  const double n = std::atof(m[1].str().c_str());
  return m[2] == "秒" ? n : m[2] == "分钟" ? n * 60 : n * 3600;
}

void sleep_seconds(double seconds) {
  timespec t{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  while (nanosleep(&t, &t) != 0) {
  }
}

// A child that stops this process `at` seconds from now for `length`
// seconds; it does nothing but sleep and signal.
pid_t stop_later(double at, double length) {
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    sleep_seconds(at);
    kill(parent, SIGSTOP);
    sleep_seconds(length);
    kill(parent, SIGCONT);
    _exit(0);
  }
  return child;
}

// Exports `folder` and samples the window every 0.25 s; the samples and the
// export's seconds from the click to the idle window. With stop_for above
// 0, the program is stopped stop_at seconds in for stop_for seconds, and the
// samples' times and the seconds leave the stop out.
std::vector<Sample> export_sampled(mml::app::MainWindow& window, const fs::path& out, double& seconds,
                                   std::string& before_text, double stop_at = 0, double stop_for = 0) {
  widgets_of(window).output_dir_edit->setText(QString::fromStdString(out.string()));
  std::vector<Sample> samples;
  const double start = now_seconds();
  const pid_t stopper = stop_for > 0 ? stop_later(stop_at, stop_for) : -1;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    Sample s;
    s.at = now_seconds() - start;
    s.percent = widgets_of(window).progress_bar->value();
    s.text = notice_text(window);
    s.shot = window.grab();
    samples.push_back(std::move(s));
  });
  widgets_of(window).export_button->click();
  before_text = notice_text(window);
  sampler.start(250);
  run_until([&] { return !mml::app::MainWindowProbe(window).busy(); });
  seconds = now_seconds() - start;
  sampler.stop();
  if (stopper > 0) {
    kill(stopper, SIGKILL);
    waitpid(stopper, nullptr, 0);
    // The stop's length as this process lived it: the largest gap between
    // two samples, less their interval.
    double gap = 0;
    std::size_t after = samples.size();
    for (std::size_t i = 1; i < samples.size(); ++i) {
      if (samples[i].at - samples[i - 1].at > gap) {
        gap = samples[i].at - samples[i - 1].at;
        after = i;
      }
    }
    const double stopped = std::max(gap - 0.25, 0.0);
    for (std::size_t i = after; i < samples.size(); ++i) samples[i].at -= stopped;
    seconds -= stopped;
    const double from = after > 0 && after <= samples.size() ? samples[after - 1].at : 0;
    std::printf("stopped %.2f s from %.2f s\n", stopped, from);
  }
  return samples;
}

void judge(const std::vector<Sample>& samples, double seconds, const std::string& before_text,
           const fs::path& shots, const std::string& name) {
  int inside = 0, within = 0, shown = 0, timed = 0, off = 0;
  double worst = 0, longest = 0, since = 0;
  int last = -1;
  bool back = false;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    const double share = s.at / seconds;
    if (i > 0 && s.percent < samples[i - 1].percent) back = true;
    if (s.percent != last) {
      since = s.at;
      last = s.percent;
    }
    longest = std::max(longest, s.at - since);
    if (share >= 0.1 && share <= 0.9) {
      ++inside;
      const double gap = std::fabs(s.percent - 100 * share);
      worst = std::max(worst, gap);
      if (gap <= 15) ++within;
      const std::optional<double> left = seconds_in(s.text, "剩余耗时");
      if (left) ++shown;
      if (share >= 0.15 && left) {
        ++timed;
        const double truth = seconds - s.at;
        if ((*left < 0.5 * truth || *left > 2 * truth) && std::fabs(*left - truth) > 5) ++off;
      }
    }
  }
  const std::optional<double> before = seconds_in(before_text, "预计耗时");
  std::printf("%s: %.2f s; within 15 points %d/%d (worst %.1f); back %s; remaining off %d/%d; shown %d/%d; "
              "longest %.2f s (%.0f %%); estimate before %s\n",
              name.c_str(), seconds, within, inside, worst, back ? "yes" : "no", off, timed, shown, inside, longest,
              100 * longest / seconds, before ? (std::to_string(*before) + " s").c_str() : "none");
  std::printf("  before: %s\n", before_text.c_str());
  const std::size_t step = std::max<std::size_t>(samples.size() / 12, 1);
  for (std::size_t i = 0; i < samples.size(); i += step) {
    std::printf("  %5.2f s %3d %%  %s\n", samples[i].at, samples[i].percent, samples[i].text.c_str());
  }
  if (shots.empty()) return;
  fs::create_directories(shots);
  for (const double quarter : {0.25, 0.5, 0.75}) {
    const auto nearest = std::min_element(samples.begin(), samples.end(), [&](const Sample& a, const Sample& b) {
      return std::fabs(a.at - quarter * seconds) < std::fabs(b.at - quarter * seconds);
    });
    if (nearest == samples.end()) continue;
    const fs::path file = shots / (name + "_" + std::to_string(static_cast<int>(quarter * 100)) + ".png");
    nearest->shot.save(QString::fromStdString(file.string()));
    std::printf("  shot at %.2f s (%d %%): %s  %s\n", nearest->at, nearest->percent, file.c_str(),
                nearest->text.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (mml::bench::asked_for_help(argc, argv, kUsage)) return 0;
  std::int64_t first_bytes = 20000, bytes = 200000000;
  int files = 10000;
  std::string formats = "csv,db";
  fs::path shots;
  fs::path work = fs::temp_directory_path() / "mml_bench_window_progress";
  double stop_at = 0, stop_for = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--first-bytes") {
      first_bytes = std::atoll(argv[i + 1]);
    } else if (arg == "--files") {
      files = std::max(1, std::atoi(argv[i + 1]));
    } else if (arg == "--bytes") {
      bytes = std::atoll(argv[i + 1]);
    } else if (arg == "--formats") {
      formats = argv[i + 1];
    } else if (arg == "--shots") {
      shots = fs::absolute(argv[i + 1]);
    } else if (arg == "--work") {
      work = argv[i + 1];
    } else if (arg == "--stop-at") {
      stop_at = std::atof(argv[i + 1]);
      if (stop_for <= 0) stop_for = 10;
    } else if (arg == "--stop-for") {
      stop_for = std::atof(argv[i + 1]);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  mml::bench::use_own_home(work);
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (first_bytes > 0) mml::bench::generate_captures(work / "first", 1, first_bytes, 3);
  mml::bench::generate_captures(work / "real", files, bytes, 7);

  QApplication app(argc, argv);
  mml::app::prepare_graphical_application(app, "");
  auto window = mml::app::make_main_window();
  window->resize(1280, 800);
  window->show();
  QTimer answers;
  QObject::connect(&answers, &QTimer::timeout, [] { mml::bench::answer_dialogs(); });
  answers.start(20);
  set_formats(*window, formats);

  double seconds = 0;
  std::string before;
  if (first_bytes > 0) {
    scan(*window, work / "first");
    const std::vector<Sample> first = export_sampled(*window, work / "out_first", seconds, before);
    std::printf("first try: %lld bytes, %.2f s\n", static_cast<long long>(first_bytes), seconds);
  }
  scan(*window, work / "real");
  const std::vector<Sample> samples = export_sampled(*window, work / "out_real", seconds, before, stop_at, stop_for);
  judge(samples, seconds, before, shots, "window");
  window.reset();
  fs::remove_all(work);
  return 0;
}
