// The QApplication of the GUI tests and the per-test folders.
#include "ui_test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

#include "ui/active_palette.h"
#include "ui/skin_manager.h"

namespace mml::ui::test {

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Offscreen always; scripts/screens names a full-size screen for its
    // pictures, so dialogs stand where a real desktop puts them.
    const QByteArray platform = qgetenv("MML_TEST_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform.startsWith("offscreen") ? platform : QByteArray("offscreen"));
    // No session bus unless a test brings its own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mml-test-bus");
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tabrix"));
  }
  void TearDown() override {}  // the application lives until the process ends

 private:
  QApplication* app = nullptr;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace

void UiTest::SetUp() {
  ASSERT_TRUE(home_dir.isValid());
  QDir(home_dir.path()).mkpath(QStringLiteral("appdata"));
  QDir(home_dir.path()).mkpath(QStringLiteral("Desktop"));
  qputenv("HOME", home_dir.path().toUtf8());
  qputenv("APPDATA", app_data().toUtf8());
  qputenv("LOCALAPPDATA", (home_dir.path() + QStringLiteral("/local")).toUtf8());
  qputenv("XDG_CONFIG_HOME", (home_dir.path() + QStringLiteral("/config")).toUtf8());
  qputenv("XDG_DATA_HOME", (home_dir.path() + QStringLiteral("/data")).toUtf8());
  SkinManager::instance().init(QString());
  qApp->setStyleSheet(QString::fromStdString(build_app_stylesheet()));
  QApplication::setWindowIcon(QIcon());
}

void UiTest::TearDown() {
  // Tests own their widgets; closing is all that is left to do here.
  for (QWidget* w : QApplication::topLevelWidgets()) w->close();
  settle();
}

void settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

QImage grab_image(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

QColor color_of(const char* text) { return QColor::fromString(QLatin1String(text)); }

int color_distance(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

}  // namespace mml::ui::test
