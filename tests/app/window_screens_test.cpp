// Pictures of the window at the moments a person should look at: after a
// scan, in the middle of an export, with the summary and with the error
// dialog. Runs only when MML_SCREENS_DIR names the folder for them
// (scripts/screens).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <QGuiApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QPainter>

#include "window_test_support.h"

namespace mml::ui::test {
namespace {

namespace fs = std::filesystem;

class WindowScreens : public WindowTest {
 protected:
  // The window as a person sees it on a 1920 x 1080 screen, with an open
  // dialog drawn where it stands over the window.
  void save(const std::string& name, QWidget* dialog = nullptr) {
    QPixmap picture = window->grab();
    if (dialog) {
      QPainter painter(&picture);
      painter.drawPixmap(dialog->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)), dialog->grab());
    }
    const QString path = QString::fromStdString((fs::path(folder) / (name + ".png")).string());
    EXPECT_TRUE(picture.save(path, "PNG")) << path.toStdString();
  }
  std::string folder;
};

TEST_F(WindowScreens, Pictures) {
  const char* out = std::getenv("MML_SCREENS_DIR");
  if (!out || !*out) GTEST_SKIP() << "MML_SCREENS_DIR not set";
  folder = out;
  fs::create_directories(folder);
  window->setMinimumSize(1920, 1040);  // the offscreen screen is smaller than a real one
  window->resize(1920, 1040);

  const fs::path captures = fs::path(home().toStdString()) / "big";
  const std::string gen = std::string(MML_BIN_DIR) + "/mmltool gen-captures --out " + captures.string() +
                          " --files 4 --total-bytes 60000000 >/dev/null";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  scan(captures);
  save("after_scan");

  window->output_dir_edit->setText(home() + QStringLiteral("/out"));
  click(window->format_buttons.at("xlsx"));
  click(window->format_buttons.at("db"));
  bool summary_saved = false;
  dialogs->on_dialog = [&](QWidget* dialog) {
    const std::string kind = dialogs->seen.back().kind.toStdString();
    save(kind == "error" ? "error_dialog" : "summary_dialog", dialog);
    summary_saved = summary_saved || kind != "error";
  };
  click(window->export_button);
  ASSERT_TRUE(wait_for([this] { return !window->busy || window->progress_bar->value() >= 30; }, 120000));
  save("mid_export");
  ASSERT_TRUE(wait_for([this] { return !window->busy; }, 300000));
  EXPECT_TRUE(summary_saved);

  fs::remove_all(captures);
  window->output_dir_edit->setText(home() + QStringLiteral("/out_failed"));
  click(window->export_button);
  ASSERT_TRUE(wait_for([this] { return !window->busy; }, 60000));
}

}  // namespace
}  // namespace mml::ui::test
