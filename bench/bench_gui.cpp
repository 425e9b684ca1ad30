// The desktop window under load, on the offscreen platform with the real
// window: generated captures (1 GiB by default) scanned and exported to XLSX,
// CSV and SQLite at once, each figure beside its anchor from the same run:
//   - the event loop's longest stall during the export (a 10 ms probe timer)
//     beside the idle window's over as long; target under 100 ms;
//   - the export's time beside `mmltool convert` of the same files and
//     formats; target within 5 %;
//   - the stalls of filling the lists with 2,000 files and of one select-all
//     click, beside the idle stall.
//
//   bench_gui [--bytes N] [--files N] [--work DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/graphical_setup.h"
#include "app/main_window.h"
#include "tools/capture_generator.h"
#include "ui/select_all_check_box.h"
#include "ui/themed_dialog.h"

namespace fs = std::filesystem;

namespace {

using mml::bench::now_seconds;

// Longest gap between two ticks of a 10 ms timer.
class StallProbe {
 public:
  StallProbe() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const double now = now_seconds();
      if (while_true && !while_true()) {
        // The task has ended: the gap that closes here holds its end (the
        // summary and its dialog), not its run.
        timer.stop();
        return;
      }
      if (last > 0) longest = std::max(longest, now - last);
      last = now;
    });
  }
  // Measures until stop(), or until `condition` (when given) turns false.
  void start(std::function<bool()> condition = {}) {
    while_true = std::move(condition);
    longest = 0;
    last = 0;
    timer.start(10);
  }
  double stop() {
    timer.stop();
    return longest * 1000.0;
  }

 private:
  QTimer timer;
  std::function<bool()> while_true;
  double last = 0;
  double longest = 0;
};

// Every dialog the window opens is answered "确定" at once.
void answer_dialogs() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = dynamic_cast<mml::ui::ThemedDialog*>(widget);
    if (dialog && dialog->isVisible()) dialog->finish(1);
  }
}

// Waits in the event loop, as the program does, without spinning a core the
// conversion would use (the probe's timer wakes it every 10 ms).
void run_until(const std::function<bool()>& done) {
  while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void run_for(double seconds) {
  const double end = now_seconds() + seconds;
  run_until([end] { return now_seconds() >= end; });
}

void set_formats(mml::ui::MainWindow& window, bool xlsx, bool csv, bool db) {
  const std::pair<const char*, bool> wanted[] = {{"xlsx", xlsx}, {"csv", csv}, {"db", db}};
  for (const auto& [key, on] : wanted) {
    if (window.format_buttons.at(key)->isChecked() != on) window.format_buttons.at(key)->click();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t bytes = 1073741824;
  int files = 16;
  fs::path work = fs::temp_directory_path() / "mml_bench_gui";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--bytes") bytes = std::atoll(argv[i + 1]);
    if (arg == "--files") files = std::atoi(argv[i + 1]);
    if (arg == "--work") work = argv[i + 1];
  }
  fs::remove_all(work);
  fs::create_directories(work / "home");
  for (const char* name : {"HOME", "APPDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    ::setenv(name, (work / "home" / name).c_str(), 1);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mml-bench-bus", 1);

  std::fprintf(stderr, "generating %lld bytes in %d captures...\n", static_cast<long long>(bytes), files);
  const auto captures = mml::bench::generate_captures(work / "in", files, bytes, 7);
  fs::create_directories(work / "many");
  for (int i = 0; i < 2000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "site_%04d.txt", i);
    fs::copy_file(captures.front().parent_path() / "capture_001.txt", work / "many" / name);
    fs::resize_file(work / "many" / name, 4096);
  }

  QApplication app(argc, argv);
  mml::ui::prepare_graphical_application(app, "");
  auto window = mml::ui::make_main_window();
  window->resize(1920, 1040);
  window->show();
  QTimer answers;
  QObject::connect(&answers, &QTimer::timeout, [] { answer_dialogs(); });
  answers.start(20);
  StallProbe probe;

  // The lists with 2,000 files, and one select-all click over them.
  window->input_dir_edit->setText(QString::fromStdString((work / "many").string()));
  probe.start();
  window->scan_button->click();
  run_until([&] { return !window->busy; });
  const double fill_stall = probe.stop();
  const double click_start = now_seconds();
  window->txt_select_all->click();
  const double select_all_ms = (now_seconds() - click_start) * 1000.0;
  window->txt_select_all->click();

  // The export, timed from the click to the idle window.
  window->input_dir_edit->setText(QString::fromStdString((work / "in").string()));
  window->scan_button->click();
  run_until([&] { return !window->busy; });
  set_formats(*window, true, true, true);
  window->output_dir_edit->setText(QString::fromStdString((work / "out_gui").string()));
  // The stall is measured while the export runs, up to its summary.
  const double export_start = now_seconds();
  double export_seconds = 0;
  QTimer done_watch;
  QObject::connect(&done_watch, &QTimer::timeout, [&] {
    if (!window->busy && export_seconds == 0) export_seconds = now_seconds() - export_start;
  });
  done_watch.start(1);
  probe.start([&] { return window->busy; });
  window->export_button->click();
  run_until([&] { return !window->busy; });
  const double export_stall = probe.stop();
  if (export_seconds == 0) export_seconds = now_seconds() - export_start;


  probe.start();
  run_for(export_seconds);
  const double idle_stall = probe.stop();

  std::string command = std::string(MML_BIN_DIR_FOR_BENCH) + "/mmltool convert --out-xlsx " +
                        (work / "out_tool/r.xlsx").string() + " --out-csv " +
                        (work / "out_tool/__csv_auto__.csv").string() + " --out-db " +
                        (work / "out_tool/r.db").string();
  for (const auto& capture : captures) command += " " + capture.string();
  command += " >/dev/null 2>&1";
  fs::create_directories(work / "out_tool");
  const double tool_start = now_seconds();
  const int tool_rc = std::system(command.c_str());
  const double tool_seconds = now_seconds() - tool_start;

  std::printf("input: %lld bytes in %d captures; formats xlsx, csv, db\n", static_cast<long long>(bytes), files);
  std::printf("export stall:      %8.1f ms   (idle window over as long: %.1f ms; target under 100 ms)\n",
              export_stall, idle_stall);
  std::printf("export time:       %8.2f s    (mmltool convert: %.2f s%s; ratio %.3f, target within 5 %%)\n",
              export_seconds, tool_seconds, tool_rc == 0 ? "" : ", FAILED", export_seconds / tool_seconds);
  std::printf("2,000-file lists:  %8.1f ms   longest stall of the scan and list fill (idle: %.1f ms)\n", fill_stall,
              idle_stall);
  std::printf("select-all click:  %8.1f ms   (idle: %.1f ms)\n", select_all_ms, idle_stall);
  window.reset();
  fs::remove_all(work);
  std::fflush(stdout);
  ::_exit(0);
}
