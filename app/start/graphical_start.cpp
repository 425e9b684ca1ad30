// The graphical road of main: the Qt application, the skin, the stylesheet,
// the window icon and the main window, then either the start-up splash
// (which shows the window maximised when it ends) or, with a screenshot
// path, a picture of the window saved 4.5 s after the loop started.
//
// After the loop the window and the application are destroyed, settings
// synced, the standard streams flushed and the process ends with _exit:
// detached workers may still run, and no static object may be destroyed
// under them.
#include "app/start/graphical_start.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QPixmap>
#include <QSettings>
#include <QTimer>
#include <QTranslator>

#include "app/start/graphical_setup.h"
#include "app/tasks/task_workers.h"
#include "app/window/main_window.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_constants.h"
#include "cloud/server_address.h"
#include "foundation/version.h"
#include "platform/gui/app_folders.h"
#include "platform/stop_signals.h"
#include "ui/active_palette.h"
#include "ui/skin_manager.h"
#include "ui/startup_splash.h"
#include "ui/window_chrome.h"

namespace mml::app {

using ui::SkinManager;
using ui::StartupSplash;
using ui::apply_window_chrome;
using ui::build_app_stylesheet;

namespace {

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// The program's cloud client, its stored server address replaced by the
// canonical one.
std::shared_ptr<CloudClient> make_cloud_client() {
  auto cloud = std::make_shared<CloudClient>(kCloudAppFolder, kAppVersion, default_server_origin(), "");
  try {
    const std::string canonical = canonical_server_base_url(cloud->server_base_url());
    cloud->base_url = canonical.empty() ? default_server_origin() : canonical;
    if (cloud->server_base_url() != canonical) cloud->set_server_base_url(cloud->base_url);
  } catch (const std::exception&) {
    // The stored address is only a cache of the canonical one.
  }
  return cloud;
}

// Texts of Qt's file dialogs that the distribution's catalogue does not
// translate in this Qt version: the type column names folders through them.
class FileTypeTexts : public QTranslator {
 public:
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char*, int) const override {
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
    static const std::pair<const char*, const char*> kTexts[] = {
        {"Drive", "驱动器"}, {"Folder", "文件夹"}, {"Shortcut", "快捷方式"}, {"Unknown", "未知"}};
    for (const auto& [english, chinese] : kTexts) {
      if (qstrcmp(source, english) == 0) return QString::fromUtf8(chinese);
    }
    return {};
  }
};

}  // namespace

// Grabs the whole window, saves it as PNG and quits. A picture that cannot
// be saved is reported and makes the exit code 1.
void save_screenshot_and_quit(MainWindow* window, QApplication* app, const QString& path) {
  const QPixmap picture = window->grab(QRect(0, 0, -1, -1));
  if (!picture.save(path, "PNG")) {
    std::fprintf(stderr, "Tabrix: cannot save the screenshot to %s\n", path.toLocal8Bit().constData());
    app->exit(1);
    return;
  }
  app->quit();
}

bool load_qt_translations(QApplication& app) {
  // The interface is Chinese whatever the system's language, so the
  // catalogue is named, not looked up by the system locale.
  const QString name = QStringLiteral("qt_translations");
  if (app.findChild<QTranslator*>(name)) return true;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return false;
  }
  translator->setObjectName(name);
  QCoreApplication::installTranslator(translator.get());
  translator.release()->setParent(&app);
  auto file_types = std::make_unique<FileTypeTexts>();
  QCoreApplication::installTranslator(file_types.get());
  file_types.release()->setParent(&app);
  return true;
}

void prepare_graphical_application(QApplication& app, const std::string& skin_id) {
  QCoreApplication::setApplicationName(QStringLiteral("Tabrix"));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(kAppVersion));
  load_qt_translations(app);
  SkinManager::instance().init(QString::fromStdString(skin_id));
  app.setStyleSheet(QString::fromStdString(build_app_stylesheet()));
  QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/mml_logo.png")));
}

std::unique_ptr<MainWindow> make_main_window() {
  WindowDependencies dependencies;
  dependencies.cloud = make_cloud_client();
  dependencies.sweep_parse_folders = release_parse_folders_best_effort;
  auto window = std::make_unique<MainWindow>(std::move(dependencies));
  apply_window_chrome(window.get());
  return window;
}

int run_graphical_start(int argc, char** argv, const std::string& skin_id, const std::string& screenshot_path) {
  if (!has_display()) {
    // Said in Chinese as every other failure is; the variable names stay as
    // the shell spells them.
    std::fputs("Tabrix：没有可用的显示（DISPLAY、WAYLAND_DISPLAY 或 QT_QPA_PLATFORM 均未设置），无法打开窗口；"
               "请在 xvfb-run 下运行，或用 tabrix --help 查看选项。\n",
               stderr);
    return 1;
  }
  // A terminal that started the window and whose reader of its messages
  // went away must not end an export halfway.
  platform::ignore_closed_pipes();
  QGuiApplication::setDesktopFileName(QStringLiteral("Corvanta.Tabrix"));
  int result = 0;
  {
    auto app = std::make_unique<QApplication>(argc, argv);
    prepare_graphical_application(*app, skin_id);
    auto window = make_main_window();
    std::unique_ptr<StartupSplash> splash;
    if (!screenshot_path.empty()) {
      window->showMaximized();
      window->start_startup_sync();
      const QString path = QString::fromStdString(screenshot_path);
      QTimer::singleShot(4500, app.get(),
                         [w = window.get(), a = app.get(), path] { save_screenshot_and_quit(w, a, path); });
    } else {
      window->start_startup_sync();
      splash = std::make_unique<StartupSplash>(3000, nullptr);
      splash->on_finished = [w = window.get()] { w->showMaximized(); };
      splash->start();
    }
    result = app->exec();
    splash.reset();
    window.reset();
    app.reset();
  }
  const QString settings_path = platform::settings_file_path();
  if (!settings_path.isEmpty()) QSettings(settings_path, QSettings::IniFormat).sync();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(result);
}

}  // namespace mml::app
