// The GUI harness's window set-up, user actions and dialog answering.
#include "window_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/start/graphical_setup.h"
#include "tests/app/usage_test_support.h"
#include "tests/cloud/cloud_test_constants.h"
#include "ui/marquee_bar.h"
#include "ui/themed_dialog.h"
#include "ui/wrapping_label.h"

namespace mml::app::test {

using ui::ThemedDialog;
using ui::test::UiTest;

namespace fs = std::filesystem;

// Drives a real main window in-process for the tests. SetUp prepares a temporary folder, a fake
// cloud server and a dialog answerer before it shows the window and starts its sync, and TearDown
// waits for background work before it takes these down. The actions click real widgets and then
// run the event loop through wait_for until the window is idle. Meanwhile this 20 ms timer keeps
// firing, also inside the nested loop of a modal dialog, so poll can answer a dialog while the
// code that opened it is still blocked.
DialogAnswerer::DialogAnswerer() {
  connect(&timer, &QTimer::timeout, this, [this] { poll(); });
  timer.start(20);
}

void DialogAnswerer::poll() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = dynamic_cast<ThemedDialog*>(widget);
    if (!dialog || !dialog->isVisible() || dialog->property("answered").toBool()) continue;
    // Marked before anything else runs, so a later tick that still finds the dialog visible does
    // not record it or use up an answer twice.
    dialog->setProperty("answered", true);
    SeenDialog entry{dialog->kind_text(), QString(), false};
    // A wrapping label's text as given, without its added break opportunities.
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
      const auto* wrapping = dynamic_cast<const ui::WrappingLabel*>(label);
      entry.text += (wrapping ? wrapping->full_text() : label->text()) + QStringLiteral("\n");
    }
    // An empty queue means 1, so a test queues answers only where it needs a different one.
    const int answer = answers.empty() ? 1 : answers.front();
    if (!answers.empty()) answers.pop_front();
    seen.push_back(entry);
    if (on_dialog) on_dialog(dialog);
    dialog->finish(answer);
  }
}

void WindowTest::SetUp() {
  UiTest::SetUp();
  saved_tmpdir = qgetenv("TMPDIR");
  // qgetenv returns an empty array both for an unset and for an empty variable, so this flag tells
  // TearDown whether to restore or to unset.
  had_tmpdir = qEnvironmentVariableIsSet("TMPDIR");
  qputenv("TMPDIR", (home() + QStringLiteral("/tmp")).toUtf8());
  QDir(home()).mkpath(QStringLiteral("tmp"));
  server = std::make_unique<mml::testing::FakeCloudServer>();
  // The port has to be set before the window starts its sync, which would otherwise not reach this
  // server.
  mml::testing::set_test_server_port(server->port());
  dialogs = std::make_unique<DialogAnswerer>();
  window = make_main_window();
  window->resize(1280, 800);
  window->show();
  window->start_startup_sync();
}

void WindowTest::TearDown() {
  // Background threads of this window end before the next test changes the
  // environment they read: the start-up sync, the usage threads and the
  // icon file of the current skin.
  if (window) {
    wait_for([this] { return !probe().startup_sync_running() && !probe().usage().threads_running(); }, 20000);
    const fs::path icon = fs::path(app_data().toStdString()) / "Tabrix/icons" /
                          ("logo_" + probe().icon_skin_id().toStdString() + ".ico");
    wait_for([&] { return fs::exists(icon); }, 5000);
  }
  window.reset();
  dialogs.reset();
  server.reset();
  if (had_tmpdir) {
    qputenv("TMPDIR", saved_tmpdir);
  } else {
    qunsetenv("TMPDIR");
  }
  UiTest::TearDown();
}

bool WindowTest::wait_for(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  // The condition is checked before the clock, so it is tested at least once and an already true
  // one returns without running any events.
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return true;
}

void WindowTest::click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

void WindowTest::scan(const fs::path& folder) {
  widgets().input_dir_edit->setText(QString::fromStdString(folder.string()));
  click(widgets().scan_button);
  // If the click started nothing, busy() is already false and this returns at once; a caller that
  // needs results must check for them.
  ASSERT_TRUE(wait_for([this] { return !probe().busy(); })) << "the scan did not end";
}

void WindowTest::export_now() {
  click(widgets().export_button);
  ASSERT_TRUE(wait_for([this] { return !probe().busy(); }, 120000)) << "the export did not end";
}

fs::path WindowTest::sample_folder(const std::string& name) {
  const fs::path folder = fs::path(home().toStdString()) / name;
  fs::create_directories(folder);
  const fs::path examples = fs::path(MML_SOURCE_DIR) / "examples";
  // Overwriting lets a test call this again with the same name.
  fs::copy_file(examples / "site_a.txt", folder / "a.txt", fs::copy_options::overwrite_existing);
  fs::copy_file(examples / "site_b.txt", folder / "b.txt", fs::copy_options::overwrite_existing);
  return folder;
}

std::vector<std::string> WindowTest::uploaded_event_types() const {
  std::vector<std::string> types;
  for (const Json& event : mml::testing::received_events(*server)) types.push_back(event.get_string("event_type", ""));
  return types;
}

std::string WindowTest::log_text() const { return widgets().log_view->toPlainText().toStdString(); }

QString WindowTest::notice_text() const { return widgets().notice_bar->line_label()->text(); }

}  // namespace mml::app::test
