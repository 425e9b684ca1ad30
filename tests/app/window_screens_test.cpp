// Pictures of the window at the moments a person should look at: after a
// scan, in the middle of an export, with the summary and with the error
// dialog; with an update offered, its prompt and the installer download's
// busy dialog. Runs only when MML_SCREENS_DIR names the folder for them
// (scripts/screens).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QPainter>
#include <QTest>

#include "foundation/crypto.h"
#include "platform/app_paths.h"
#include "tests/engine/engine_test_support.h"
#include "ui/skin_manager.h"
#include "ui/update_popup_dialog.h"

#include "window_test_support.h"

namespace mml::app::test {

using ui::UpdatePopupDialog;
namespace {

namespace fs = std::filesystem;

class WindowScreens : public WindowTest {
 protected:
  // Pictures are taken only when a folder is named for them.
  bool take_pictures() {
    const char* out = std::getenv("MML_SCREENS_DIR");
    if (!out || !*out) return false;
    folder = out;
    fs::create_directories(folder);
    window->setMinimumSize(1920, 1040);  // the offscreen screen is smaller than a real one
    window->resize(1920, 1040);
    return true;
  }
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
  if (!take_pictures()) GTEST_SKIP() << "MML_SCREENS_DIR not set";

  const fs::path captures = fs::path(home().toStdString()) / "big";
  const std::string gen = std::string(MML_BIN_DIR) + "/mmltool gen-captures --out '" + captures.string() + "'" +
                          " --files 4 --total-bytes 60000000 >/dev/null";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  scan(captures);
  save("after_scan");

  widgets().output_dir_edit->setText(home() + QStringLiteral("/out"));
  click(widgets().format_buttons.at("xlsx"));
  click(widgets().format_buttons.at("db"));
  bool summary_saved = false;
  dialogs->on_dialog = [&](QWidget* dialog) {
    const std::string kind = dialogs->seen.back().kind.toStdString();
    save(kind == "error" ? "error_dialog" : "summary_dialog", dialog);
    summary_saved = summary_saved || kind != "error";
  };
  click(widgets().export_button);
  ASSERT_TRUE(wait_for([this] { return !probe().busy() || widgets().progress_bar->value() >= 30; }, 120000));
  save("mid_export");
  ASSERT_TRUE(wait_for([this] { return !probe().busy(); }, 300000));
  EXPECT_TRUE(summary_saved);

  fs::remove_all(captures);
  widgets().output_dir_edit->setText(home() + QStringLiteral("/out_failed"));
  click(widgets().export_button);
  ASSERT_TRUE(wait_for([this] { return !probe().busy(); }, 60000));
}

// Long names in both lists and the failure dialog with its cause and
// report, in a dark and a light skin.
TEST_F(WindowScreens, LongNamesAndFailurePictures) {
  if (!take_pictures()) GTEST_SKIP() << "MML_SCREENS_DIR not set";
  const fs::path in = fs::path(home().toStdString()) / "long";
  fs::create_directories(in);
  std::string name;
  for (int i = 0; name.size() < 140; ++i) name += "capture_site_" + std::to_string(i) + "_";
  // A report with a long name too: its title in the capture made long.
  std::ifstream sample(fs::path(MML_SOURCE_DIR) / "examples/site_a.txt", std::ios::binary);
  std::string capture((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
  const std::string title = mml_test::to_gb18030("小区信息");
  const std::string long_title = mml_test::to_gb18030(
      "小区配置与邻区关系及功能开关的详细信息查询结果报表第一部分附加说明文字，再加上第二部分的补充说明，"
      "以及第三部分关于频段和小区名称的更多描述内容直到末尾");
  for (std::size_t at; (at = capture.find(title)) != std::string::npos;) capture.replace(at, title.size(), long_title);
  std::ofstream(in / (name.substr(0, 140) + "END_42.txt"), std::ios::binary) << capture;
  fs::copy_file(fs::path(MML_SOURCE_DIR) / "examples/site_b.txt", in / "b.txt");
  for (const char* skin : {"deepblue", "pearl"}) {
    ASSERT_TRUE(ui::SkinManager::instance().set_skin(QString::fromLatin1(skin)));
    scan(in);
    save(std::string("long_names_") + skin);
    widgets().output_dir_edit->setText(home() + QStringLiteral("/a_file/out_") + QString::fromLatin1(skin));
    std::ofstream(fs::path(home().toStdString()) / "a_file") << "not a folder";
    dialogs->on_dialog = [&](QWidget* dialog) { save(std::string("failure_dialog_") + skin, dialog); };
    export_now();
    dialogs->on_dialog = nullptr;
  }
}

TEST_F(WindowScreens, UpdatePictures) {
  if (!take_pictures()) GTEST_SKIP() << "MML_SCREENS_DIR not set";
  // An installed copy is offered 2.2.0 with a download; the installer is
  // held at the server until the busy dialog has been pictured.
  const fs::path entries = fs::path(home().toStdString()) / "data" / "applications";
  fs::create_directories(entries);
  std::ofstream(entries / "tabrix.desktop") << "[Desktop Entry]\nType=Application\nName=Tabrix\n"
                                            << "X-Tabrix-InstallLocation="
                                            << platform::executable_path().parent_path().string() << "\n";
  const std::string installer = "#!/bin/sh\nexit 0\n";
  Json update = Json::parse(R"({"version":"2.2.0","force_update":false,"download_url":"/dl/Tabrix_Setup.exe"})");
  update.set("sha256", sha256_hex(installer));
  server->set_handler("/api/meta/secure", [update](const mml::testing::LoggedRequest& r) {
    mml::testing::ScriptedReply reply = mml::testing::FakeCloudServer::default_reply(r);
    Json body = Json::parse(reply.body);
    body.set("software_update", update);
    body.set("marquee", Json::parse(R"({"enabled":1,"items":[{"content":"今晚 22:00 至 23:00 系统维护"}]})"));
    return mml::testing::ScriptedReply::json(reply.status, body);
  });
  auto released = std::make_shared<std::atomic<bool>>(false);
  server->set_handler("/dl/Tabrix_Setup.exe", [released, installer](const mml::testing::LoggedRequest&) {
    for (int i = 0; i < 3000 && !*released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return mml::testing::ScriptedReply::raw(200, installer, "application/octet-stream");
  });

  bool prompt_saved = false;
  QTimer prompt_timer;
  QObject::connect(&prompt_timer, &QTimer::timeout, [&] {
    auto* prompt = qobject_cast<UpdatePopupDialog*>(QApplication::activeModalWidget());
    if (!prompt || !prompt->isVisible() || prompt_saved) return;
    prompt_saved = true;
    save("update_prompt", prompt);
    for (QPushButton* button : prompt->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("立即升级")) QTest::mouseClick(button, Qt::LeftButton);
    }
  });
  prompt_timer.start(50);
  ASSERT_TRUE(wait_for([&] { return probe().update_progress_dialog() && probe().update_progress_dialog()->isVisible(); }))
      << "no download began";
  save("update_download", probe().update_progress_dialog());
  *released = true;
  EXPECT_TRUE(prompt_saved);
  ASSERT_TRUE(wait_for([&] { return probe().usage().exiting(); })) << "the run did not end";
}

}  // namespace
}  // namespace mml::app::test
