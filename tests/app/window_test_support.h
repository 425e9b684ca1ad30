// The in-process GUI harness: a main window set up by the graphical road's
// own code on the offscreen platform, driven as a user drives it (typing,
// clicks on buttons, rows and select-all boxes), with modal dialogs read and
// answered from a timer.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include "app/window/main_window.h"
#include "tests/cloud/fake_cloud_server.h"
#include "tests/ui/ui_test_support.h"

namespace mml::app::test {

using ui::test::UiTest;

// One dialog the window showed: its kind and every text on it.
struct SeenDialog {
  QString kind;
  QString text;
  bool asked = false;
};

// Answers every themed dialog as it opens: from the queue (1 "确定", 0
// "取消"), else 1.
class DialogAnswerer : public QObject {
 public:
  DialogAnswerer();
  std::vector<SeenDialog> seen;
  std::deque<int> answers;
  // Called with each dialog before it is answered.
  std::function<void(QWidget*)> on_dialog;

 private:
  void poll();
  QTimer timer;
};

class WindowTest : public UiTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the event loop until `done` holds; false after `timeout_ms`.
  bool wait_for(const std::function<bool()>& done, int timeout_ms = 30000);
  // Types the folder and clicks the scan button, then waits for the scan's end.
  void scan(const std::filesystem::path& folder);
  // Clicks the export button and waits until the window is idle again.
  void export_now();
  void click(QWidget* widget);
  // The two sample captures as a.txt and b.txt in a fresh folder under home.
  std::filesystem::path sample_folder(const std::string& name = "in");
  std::string log_text() const;
  QString notice_text() const;

  // Every event type that reached the test server's usage endpoint.
  std::vector<std::string> uploaded_event_types() const;

  QByteArray saved_tmpdir;
  bool had_tmpdir = false;
  std::unique_ptr<mml::testing::FakeCloudServer> server;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<DialogAnswerer> dialogs;
};

}  // namespace mml::app::test
