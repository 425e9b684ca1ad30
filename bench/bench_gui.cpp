// The desktop window under load, on the offscreen platform with the real
// window: generated captures (1 GiB by default) scanned and exported to XLSX,
// CSV and SQLite at once, each figure beside its anchor from the same run:
//   - the GUI thread's longest stall during the export, from before the click
//     to the idle window (a watchdog thread's 10 ms stamps), beside the idle
//     window's over as long; target under 100 ms;
//   - the export's time beside `mmltool convert` of the same files and
//     formats; target within 5 %;
//   - the stalls of filling the lists with 2,000 files and of one select-all
//     click, beside the idle stall;
//   - many small captures (10,000 and 50,000 of about 4 KiB by default): the
//     window's scan beside `mmltool scan` and its CSV export beside `mmltool
//     convert` of the same files (targets within 1.2x), the longest stall of
//     each (target under 100 ms), and the CSV outputs compared byte for byte.
// With --memory it measures the resident set instead (VmRSS of
// /proc/self/status, the process that holds the window):
//   - repeated exports of one folder (--bytes in --files captures, to XLSX,
//     CSV and SQLite): the level after the last beside the level after the
//     first; target no more than 40 MB above;
//   - the CSV export of each --many count of small captures: the level once
//     idle again beside the level before the export; target no more than 1.5x.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/start/graphical_setup.h"
#include "app/window/main_window.h"
#include "app/window/main_window_probe.h"
#include "bench/bench_help.h"
#include "bench/bench_window_help.h"
#include "engine/export_format.h"
#include "platform/memory.h"
#include "tools/capture_generator.h"
#include "ui/select_all_check_box.h"
#include "ui/themed_dialog.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

const char* const kUsage =
    "usage: bench_gui [--bytes N] [--files N] [--many N,N,...] [--work DIR]\n"
    "  --bytes N     size of the large export's captures (default 1073741824; 0 leaves it out)\n"
    "  --files N     number of captures the large export's bytes are shared by (default 16)\n"
    "  --many LIST   counts of small captures for the many-files case (default 10000,50000;\n"
    "                an empty list leaves it out)\n"
    "  --work DIR    working folder, removed at the end (default: the temporary folder)\n"
    "  --memory N    measure the resident set over N exports of one folder and after each\n"
    "                many-files export instead of times (--bytes then defaults to 67108864)\n";

using mml::bench::now_seconds;

// The longest time the GUI thread left its events waiting. A watchdog
// thread posts a time-stamped event every 10 ms and the GUI thread notes how
// long each one waited before it was handled. A timer of the GUI thread
// itself cannot do this: it does not tick while a click handler or the
// return to idle holds the thread, so the gap that began before its first
// tick went unseen.
class StallProbe : public QObject {
 public:
  ~StallProbe() override {
    if (watchdog.joinable()) stop();
  }
  void start() {
    longest = 0;
    running = true;
    watchdog = std::thread([this] {
      while (running) {
        QCoreApplication::postEvent(this, new Stamp(now_seconds()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  // The longest wait in ms since start(); the stamps still queued count too.
  double stop() {
    running = false;
    watchdog.join();
    QCoreApplication::sendPostedEvents(this, kStampType);
    return longest * 1000.0;
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() != kStampType) return QObject::event(event);
    longest = std::max(longest, now_seconds() - static_cast<Stamp*>(event)->posted);
    return true;
  }

 private:
  static constexpr QEvent::Type kStampType = static_cast<QEvent::Type>(QEvent::User + 17);
  struct Stamp : QEvent {
    explicit Stamp(double at) : QEvent(kStampType), posted(at) {}
    double posted;
  };
  std::thread watchdog;
  std::atomic<bool> running{false};
  double longest = 0;
};

// Waits in the event loop, as the program does, without spinning a core the
// conversion would use (the probe's timer wakes it every 10 ms).
void run_until(const std::function<bool()>& done) {
  while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void run_for(double seconds) {
  const double end = now_seconds() + seconds;
  run_until([end] { return now_seconds() >= end; });
}

// The window's widgets, as a user finds them.
const mml::app::WindowWidgets& widgets_of(mml::app::MainWindow& window) {
  return mml::app::MainWindowProbe(window).widgets();
}

// How long the stall probe keeps watching after the window is idle again:
// the old rows and the task's leftovers are released by the event loop then.
constexpr double kIdleTail = 0.3;

void wait_until_idle(mml::app::MainWindow& window) {
  run_until([&] { return !mml::app::MainWindowProbe(window).busy(); });
}

struct ClickFigures {
  double seconds = 0;  // from the click to the idle window
  double stall = 0;    // the probe's longest stall, the idle tail included
};

// Clicks `button` and waits until the window is idle again, the probe
// watching from before the click until the idle tail has passed.
ClickFigures click_until_idle(mml::app::MainWindow& window, StallProbe& probe, QAbstractButton* button) {
  ClickFigures figures;
  probe.start();
  const double start = now_seconds();
  button->click();
  wait_until_idle(window);
  figures.seconds = now_seconds() - start;
  run_for(kIdleTail);
  figures.stall = probe.stop();
  return figures;
}

void set_formats(mml::app::MainWindow& window, bool xlsx, bool csv, bool db) {
  const std::pair<const char*, bool> wanted[] = {{"xlsx", xlsx}, {"csv", csv}, {"db", db}};
  for (const auto& [key, on] : wanted) {
    QAbstractButton* button = widgets_of(window).format_buttons.at(key);
    if (button->isChecked() != on) button->click();
  }
}

// Runs a program (argv[0] a path) in `folder` with its output discarded;
// returns its wall time, or a negative time when it failed. The file lists
// are passed as arguments directly, not through a shell, whose one command
// string could not hold 50,000 names.
double timed_run(const std::vector<std::string>& args, const fs::path& folder) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const double start = now_seconds();
  pid_t pid = 0;
  int status = 0;
  const bool ran = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                   ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const double seconds = now_seconds() - start;
  posix_spawn_file_actions_destroy(&actions);
  return ran ? seconds : -seconds;
}

// True when both folders hold the same file names with the same bytes.
bool same_files(const fs::path& a, const fs::path& b) {
  auto listing = [](const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  auto bytes = [](const fs::path& path) {
    std::string data(fs::file_size(path), '\0');
    std::FILE* file = std::fopen(path.c_str(), "rb");
    const bool read = file && std::fread(data.data(), 1, data.size(), file) == data.size();
    if (file) std::fclose(file);
    return read ? data : std::string("unreadable");
  };
  const auto names = listing(a);
  if (names.empty() || names != listing(b)) return false;
  return std::all_of(names.begin(), names.end(), [&](const fs::path& n) { return bytes(a / n) == bytes(b / n); });
}

// The window's scan and CSV export of `count` small captures, each beside
// the tool doing the same work on the same files.
void many_files_case(mml::app::MainWindow& window, StallProbe& probe, const fs::path& work, int count) {
  const fs::path folder = work / ("many_" + std::to_string(count));
  fs::create_directories(folder);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "s%05d.txt", i);
    mml::bench::CaptureGenerator(1000 + static_cast<std::uint64_t>(i)).write_file(folder / name, 4096);
    names.push_back(name);
  }
  const std::int64_t bytes = static_cast<std::int64_t>(count) * 4096;

  // The scan's stall counts the list fill at its end.
  widgets_of(window).input_dir_edit->setText(QString::fromStdString(folder.string()));
  const ClickFigures scan = click_until_idle(window, probe, widgets_of(window).scan_button);

  set_formats(window, false, true, false);
  const fs::path gui_out = work / ("many_out_gui_" + std::to_string(count));
  widgets_of(window).output_dir_edit->setText(QString::fromStdString(gui_out.string()));
  const ClickFigures exported = click_until_idle(window, probe, widgets_of(window).export_button);

  const std::string tool = std::string(MML_BIN_DIR_FOR_BENCH) + "/mmltool";
  std::vector<std::string> scan_args{tool, "scan"};
  scan_args.insert(scan_args.end(), names.begin(), names.end());
  const double tool_scan = timed_run(scan_args, folder);
  const fs::path tool_out = work / ("many_out_tool_" + std::to_string(count));
  fs::create_directories(tool_out);
  std::vector<std::string> convert_args{tool, "convert", "--out-csv", (tool_out / mml::kCsvPlaceholderFileName).string()};
  convert_args.insert(convert_args.end(), names.begin(), names.end());
  const double tool_convert = timed_run(convert_args, folder);

  auto tool_text = [](double seconds) {
    char text[48];
    std::snprintf(text, sizeof text, seconds < 0 ? "%.2f s, FAILED" : "%.2f s", std::abs(seconds));
    return std::string(text);
  };
  std::printf("%d small captures (%lld bytes), CSV:\n", count, static_cast<long long>(bytes));
  std::printf("  scan time:       %8.2f s    (mmltool scan: %s; ratio %.3f, target within 1.2)\n", scan.seconds,
              tool_text(tool_scan).c_str(), scan.seconds / std::abs(tool_scan));
  std::printf("  scan stall:      %8.1f ms   (target under 100 ms)\n", scan.stall);
  std::printf("  export time:     %8.2f s    (mmltool convert: %s; ratio %.3f, target within 1.2)\n",
              exported.seconds, tool_text(tool_convert).c_str(), exported.seconds / std::abs(tool_convert));
  std::printf("  export stall:    %8.1f ms   (target under 100 ms)\n", exported.stall);
  std::printf("  CSV outputs:     %s\n", same_files(gui_out, tool_out) ? "identical to mmltool convert" : "DIFFER");
  std::fflush(stdout);
  fs::remove_all(folder);
  fs::remove_all(gui_out);
  fs::remove_all(tool_out);
}

// The large export: the 2,000-file lists and one select-all click, then the
// export of `bytes` in `files` captures to all three formats beside `mmltool
// convert`.
void large_export_case(mml::app::MainWindow& window, StallProbe& probe, const fs::path& work, std::int64_t bytes,
                       int files) {
  std::fprintf(stderr, "generating %lld bytes in %d captures...\n", static_cast<long long>(bytes), files);
  const auto captures = mml::bench::generate_captures(work / "in", files, bytes, 7);
  fs::create_directories(work / "many");
  for (int i = 0; i < 2000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "site_%04d.txt", i);
    fs::copy_file(captures.front().parent_path() / "capture_001.txt", work / "many" / name);
    fs::resize_file(work / "many" / name, 4096);
  }

  // The lists with 2,000 files, and one select-all click over them.
  widgets_of(window).input_dir_edit->setText(QString::fromStdString((work / "many").string()));
  const double fill_stall = click_until_idle(window, probe, widgets_of(window).scan_button).stall;
  const double click_start = now_seconds();
  widgets_of(window).txt_select_all->click();
  const double select_all_ms = (now_seconds() - click_start) * 1000.0;
  widgets_of(window).txt_select_all->click();

  // The export, timed from the click to the idle window.
  widgets_of(window).input_dir_edit->setText(QString::fromStdString((work / "in").string()));
  widgets_of(window).scan_button->click();
  wait_until_idle(window);
  set_formats(window, true, true, true);
  widgets_of(window).output_dir_edit->setText(QString::fromStdString((work / "out_gui").string()));
  // The stall is measured from before the click until the window is idle
  // again, its summary included.
  const double export_start = now_seconds();
  double export_seconds = 0;
  QTimer done_watch;
  QObject::connect(&done_watch, &QTimer::timeout, [&] {
    if (!mml::app::MainWindowProbe(window).busy() && export_seconds == 0) export_seconds = now_seconds() - export_start;
  });
  done_watch.start(1);
  probe.start();
  widgets_of(window).export_button->click();
  wait_until_idle(window);
  run_for(kIdleTail);
  const double export_stall = probe.stop();
  if (export_seconds == 0) export_seconds = now_seconds() - export_start;

  probe.start();
  run_for(export_seconds);
  const double idle_stall = probe.stop();

  fs::create_directories(work / "out_tool");
  std::vector<std::string> convert_args{std::string(MML_BIN_DIR_FOR_BENCH) + "/mmltool", "convert",
                                        "--out-xlsx", (work / "out_tool/r.xlsx").string(),
                                        "--out-csv", (work / "out_tool" / mml::kCsvPlaceholderFileName).string(),
                                        "--out-db", (work / "out_tool/r.db").string()};
  for (const auto& capture : captures) convert_args.push_back(capture.string());
  const double tool_run = timed_run(convert_args, work);
  const double tool_seconds = std::abs(tool_run);

  std::printf("input: %lld bytes in %d captures; formats xlsx, csv, db\n", static_cast<long long>(bytes), files);
  std::printf("export stall:      %8.1f ms   (idle window over as long: %.1f ms; target under 100 ms)\n",
              export_stall, idle_stall);
  std::printf("export time:       %8.2f s    (mmltool convert: %.2f s%s; ratio %.3f, target within 5 %%)\n",
              export_seconds, tool_seconds, tool_run >= 0 ? "" : ", FAILED", export_seconds / tool_seconds);
  std::printf("2,000-file lists:  %8.1f ms   longest stall of the scan and list fill (idle: %.1f ms)\n", fill_stall,
              idle_stall);
  std::printf("select-all click:  %8.1f ms   (idle: %.1f ms)\n", select_all_ms, idle_stall);
  std::fflush(stdout);
}

// The resident set of this process in MB.
double resident_mb() {
  const std::int64_t bytes = mml::platform::resident_set_bytes();
  return bytes < 0 ? -1 : static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// The resident set once the window has been idle for a while: the end of a
// task hands its memory back a second after the window has handled it.
double idle_resident_mb() {
  run_for(2.0);
  return resident_mb();
}

// `exports` exports of one folder to all three formats.
void repeated_exports_memory(mml::app::MainWindow& window, const fs::path& work, std::int64_t bytes, int files,
                             int exports) {
  mml::bench::generate_captures(work / "in", files, bytes, 7);
  const double at_start = idle_resident_mb();
  widgets_of(window).input_dir_edit->setText(QString::fromStdString((work / "in").string()));
  widgets_of(window).scan_button->click();
  wait_until_idle(window);
  set_formats(window, true, true, true);
  widgets_of(window).output_dir_edit->setText(QString::fromStdString((work / "out_gui").string()));
  std::printf("%d exports of %lld bytes in %d captures, formats xlsx, csv, db:\n", exports,
              static_cast<long long>(bytes), files);
  std::printf("  resident at start:    %8.1f MB\n", at_start);
  double after_first = 0;
  for (int i = 1; i <= exports; ++i) {
    widgets_of(window).export_button->click();
    wait_until_idle(window);
    const double now = idle_resident_mb();
    if (i == 1) after_first = now;
    if (i == 1 || i % 5 == 0 || i == exports) std::printf("  after export %3d:     %8.1f MB\n", i, now);
    std::fflush(stdout);
  }
  const double growth = idle_resident_mb() - after_first;
  std::printf("  growth after the first: %6.1f MB (target no more than 40 MB)\n", growth);
  fs::remove_all(work / "in");
  fs::remove_all(work / "out_gui");
}

// The CSV export of `count` small captures: idle before, idle after.
void many_files_memory(mml::app::MainWindow& window, const fs::path& work, int count) {
  const fs::path folder = work / ("many_" + std::to_string(count));
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "s%05d.txt", i);
    mml::bench::CaptureGenerator(1000 + static_cast<std::uint64_t>(i)).write_file(folder / name, 4096);
  }
  widgets_of(window).input_dir_edit->setText(QString::fromStdString(folder.string()));
  widgets_of(window).scan_button->click();
  wait_until_idle(window);
  set_formats(window, false, true, false);
  widgets_of(window).output_dir_edit->setText(QString::fromStdString((work / "many_out").string()));
  const double before = idle_resident_mb();
  widgets_of(window).export_button->click();
  wait_until_idle(window);
  const double after = idle_resident_mb();
  std::printf("%d small captures, CSV:\n", count);
  std::printf("  resident before the export: %8.1f MB\n", before);
  std::printf("  resident idle after it:     %8.1f MB   (ratio %.2f, target no more than 1.5)\n", after,
              after / before);
  std::fflush(stdout);
  fs::remove_all(folder);
  fs::remove_all(work / "many_out");
}

}  // namespace

int main(int argc, char** argv) {
  if (mml::bench::asked_for_help(argc, argv, kUsage)) return 0;
  std::int64_t bytes = -1;
  int files = 16;
  int memory_exports = 0;
  std::vector<int> many{10000, 50000};
  fs::path work = fs::temp_directory_path() / "mml_bench_gui";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--bytes" && has_value) {
      bytes = std::atoll(argv[++i]);
    } else if (arg == "--files" && has_value) {
      files = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--many" && has_value) {
      many.clear();
      for (const char* p = argv[++i]; *p;) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p) break;
        if (n > 0) many.push_back(static_cast<int>(n));
        p = *end == ',' ? end + 1 : end;
      }
    } else if (arg == "--memory" && has_value) {
      memory_exports = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--work" && has_value) {
      work = argv[++i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  mml::bench::use_own_home(work);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  QApplication app(argc, argv);
  mml::app::prepare_graphical_application(app, "");
  auto window = mml::app::make_main_window();
  window->resize(1920, 1040);
  window->show();
  QTimer answers;
  QObject::connect(&answers, &QTimer::timeout, [] { mml::bench::answer_dialogs(); });
  answers.start(20);
  StallProbe probe;

  if (memory_exports > 0) {
    if (bytes < 0) bytes = 64 << 20;
    if (bytes > 0) repeated_exports_memory(*window, work, bytes, files, memory_exports);
    for (int count : many) many_files_memory(*window, work, count);
  } else {
    if (bytes < 0) bytes = 1073741824;
    if (bytes > 0) large_export_case(*window, probe, work, bytes, files);
    for (int count : many) many_files_case(*window, probe, work, count);
  }

  window.reset();
  fs::remove_all(work);
  std::fflush(stdout);
  ::_exit(0);
}
