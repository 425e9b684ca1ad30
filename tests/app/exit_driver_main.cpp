// Runs the product's graphical road with its tail (windows destroyed, streams
// flushed, _exit with the loop's result), crash handlers installed as main
// installs them, while a script of user actions plays on timers inside the
// process. The parent test owns the cloud server and judges how the process
// ended.
//
//   exit-driver close-during-export <captures folder>
//       waits for the window, types the folder, clicks scan, then export, and
//       closes the window as soon as the conversion has its parse folder
//   exit-driver close-after-start
//       closes the window 2 s after the application started
//
// The server's port comes from MML_TEST_CLOUD_PORT. Each step is announced on
// standard output; a step that never becomes possible ends the loop with 3.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/start/crash_log.h"
#include "app/start/graphical_start.h"
#include "app/window/main_window.h"
#include "app/window/main_window_probe.h"
#include "tests/cloud/cloud_test_constants.h"

namespace {

namespace fs = std::filesystem;
using mml::app::MainWindow;
using mml::app::MainWindowProbe;
using mml::app::WindowWidgets;

constexpr int kGiveUpMs = 60000;

std::string g_script;
QString g_captures;

void say(const char* step) {
  std::printf("exit-driver: %s\n", step);
  std::fflush(stdout);
}

MainWindow* main_window() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<MainWindow*>(widget)) return window;
  }
  return nullptr;
}

// Checks `ready` every 20 ms on the GUI thread and runs `then` once it holds.
void when(const char* waiting_for, std::function<bool()> ready, std::function<void()> then) {
  auto* timer = new QTimer(qApp);
  QElapsedTimer clock;
  clock.start();
  QObject::connect(timer, &QTimer::timeout, qApp, [=] {
    if (ready()) {
      timer->stop();
      timer->deleteLater();
      then();
    } else if (clock.elapsed() > kGiveUpMs) {
      timer->stop();
      std::printf("exit-driver: gave up waiting for %s\n", waiting_for);
      std::fflush(stdout);
      QCoreApplication::exit(3);
    }
  });
  timer->start(20);
}

bool has_parse_folder(const QString& output_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(output_dir.toStdString()), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("mml_parse_", 0) == 0) return true;
  }
  return false;
}

void close_during_export() {
  when("the window", [] { return main_window() && main_window()->isVisible(); },
       [] {
         MainWindow* window = main_window();
         const WindowWidgets* ui = &MainWindowProbe(*window).widgets();
         // Typed when it is ASCII; QTest has no keys for other letters (a
         // TMPDIR may hold them), so such a path is pasted in one edit.
         bool ascii = true;
         for (const QChar c : g_captures) ascii = ascii && c.unicode() < 0x80;
         if (ascii) {
           QTest::keyClicks(ui->input_dir_edit, g_captures);
         } else {
           ui->input_dir_edit->insert(g_captures);
         }
         QTest::mouseClick(ui->scan_button, Qt::LeftButton);
         say("scan clicked");
         when("the scan's result",
              [window] { return !MainWindowProbe(*window).busy() && !MainWindowProbe(*window).txt_files().empty(); },
              [window, ui] {
                QTest::mouseClick(ui->export_button, Qt::LeftButton);
                say("export clicked");
                when("the export's parse folder",
                     [window, ui] { return MainWindowProbe(*window).busy() && has_parse_folder(ui->output_dir_edit->text()); },
                     [window, ui] {
                       const QByteArray output = ui->output_dir_edit->text().toUtf8();
                       std::printf("exit-driver: output folder %s\n", output.constData());
                       say("closing during the export");
                       window->close();
                     });
              });
       });
}

void close_after_start() {
  QTimer::singleShot(2000, qApp, [] {
    MainWindow* window = main_window();
    if (!window) {
      say("no window to close");
      QCoreApplication::exit(3);
      return;
    }
    say("closing 2 s after start");
    window->close();
  });
}

// Runs while QApplication is being built, before its loop: the script starts
// from the loop's first pass.
void start_script() {
  QTimer::singleShot(0, qApp, [] {
    if (g_script == "close-during-export") {
      close_during_export();
    } else {
      close_after_start();
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  mml::app::install_crash_log();
  g_script = argc > 1 ? argv[1] : "";
  if (g_script == "close-during-export" && argc > 2) {
    g_captures = QString::fromLocal8Bit(argv[2]);
  } else if (g_script != "close-after-start") {
    std::fputs("usage: exit-driver close-during-export <folder> | close-after-start\n", stderr);
    return 2;
  }
  const char* port = std::getenv("MML_TEST_CLOUD_PORT");
  if (port && *port) mml::testing::set_test_server_port(std::atoi(port));
  qAddPreRoutine(start_script);
  // The application sees no script arguments, as the product sees none.
  return mml::app::run_graphical_start(1, argv, "", "");
}
