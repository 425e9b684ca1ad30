// The taskbar water progress: level, states, the native bar over a real
// session bus, and degradation without one.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QVariantMap>

#include "platform/gui/icon_handle.h"
#include "platform/gui/taskbar_list.h"
#include "platform/gui/window_manager.h"
#include "ui/app_icons.h"
#include "ui/skin.h"
#include "ui/taskbar_water_progress.h"
#include "ui/water_icon.h"
#include "ui_test_support.h"

// Records the launcher-entry signals seen on the bus.
class LauncherListener : public QObject {
  Q_OBJECT
 public:
  struct Update {
    QString uri;
    QVariantMap properties;
  };
  QList<Update> updates;
 public slots:
  void update(const QString& uri, const QVariantMap& properties) { updates.append({uri, properties}); }
};

namespace mml::ui {
namespace {

using test::UiTest;

class WaterTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    window.resize(300, 200);
    window.setWindowIcon(make_skin_icon_set(skins().front()).icon);
    window.show();
    progress = std::make_unique<TaskbarWaterProgress>(&window);
    progress->log = [this](const std::string& line) { logged.push_back(line); };
  }
  void TearDown() override {
    progress.reset();
    UiTest::TearDown();
  }
  QWidget window;
  std::unique_ptr<TaskbarWaterProgress> progress;
  std::vector<std::string> logged;
};

TEST_F(WaterTest, ProgressIsClampedAndEased) {
  progress->set_progress(40);  // before start: ignored
  EXPECT_EQ(progress->target(), 0);
  progress->start();
  struct Step {
    double set;  // NaN: only a tick
    double target;
    double displayed;
  };
  const double tick = std::nan("");
  const Step steps[] = {
      {150, 100, 0},    {tick, 100, 18},      {tick, 100, 32.76}, {-5, 0, 0},     {50, 50, 0},
      {tick, 50, 9},    {30, 30, 9},          {5, 5, 5},          {5.04, 5.04, 5},
  };
  for (const Step& s : steps) {
    if (std::isnan(s.set))
      progress->tick();
    else
      progress->set_progress(s.set);
    EXPECT_DOUBLE_EQ(progress->target(), s.target);
    EXPECT_NEAR(progress->displayed(), s.displayed, 1e-9);
  }
  progress->tick();  // the gap of 0.04 snaps
  EXPECT_DOUBLE_EQ(progress->displayed(), 5.04);
  progress->complete();
  progress->set_progress(20);  // after completion: ignored
  EXPECT_EQ(progress->target(), 100);
  EXPECT_TRUE(progress->is_completing());
}

TEST_F(WaterTest, StateTable) {
  progress->complete();  // without a start: nothing
  EXPECT_FALSE(progress->is_active());
  progress->fail();
  EXPECT_FALSE(progress->is_active());

  progress->start();
  EXPECT_TRUE(progress->is_active());
  progress->complete();
  EXPECT_TRUE(progress->is_active());
  EXPECT_TRUE(progress->is_completing());
  progress->fail();  // fail after complete shows the error
  EXPECT_FALSE(progress->is_active());
  EXPECT_FALSE(progress->is_completing());

  progress->start();
  progress->reset();
  EXPECT_FALSE(progress->is_active());
  progress->stop();  // idle: still safe
  EXPECT_FALSE(progress->is_active());
}

TEST_F(WaterTest, BaseIconDuringATaskWaitsForItsEnd) {
  const QIcon first = window.windowIcon();
  progress->start();
  progress->tick();
  EXPECT_NE(window.windowIcon().cacheKey(), first.cacheKey());  // the water frame
  const QIcon next = make_skin_icon_set(*find_skin("forest")).icon;
  progress->set_base_icon(next);
  EXPECT_NE(window.windowIcon().cacheKey(), next.cacheKey());
  progress->reset();
  EXPECT_EQ(window.windowIcon().cacheKey(), next.cacheKey());
  progress->set_base_icon(QIcon());  // ignored
  EXPECT_EQ(progress->base().cacheKey(), next.cacheKey());
}

TEST_F(WaterTest, WithoutABusOneLineAndTheIconStillAnimates) {
  progress->start();
  progress->set_progress(60);
  const QImage before = platform::sent_window_icon(&window);
  for (int i = 0; i < 5; ++i) progress->tick();
  progress->complete();
  progress->fail();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "任务栏动画降级：创建 ITaskbarList3 失败 (hr=0x80004005)，原生进度条不可用");
  EXPECT_FALSE(before.isNull());
  EXPECT_NE(platform::sent_window_icon(&window), before);
  EXPECT_EQ(progress->native_value(), -1);
  EXPECT_GE(platform::window_frame_refresh_count(&window), 1);
}

TEST_F(WaterTest, ForcedFrameRefreshOnlyWhenTheLevelMoves) {
  QElapsedTimer clock;
  clock.start();
  progress->start();
  const int after_start = platform::window_frame_refresh_count(&window);
  progress->tick();  // level 0 again
  if (clock.elapsed() < 150) {  // within 0.2 s of the last refresh: none
    EXPECT_EQ(platform::window_frame_refresh_count(&window), after_start);
  }
  const int before_move = platform::window_frame_refresh_count(&window);
  progress->set_progress(100);
  progress->tick();  // the level moves: always one
  EXPECT_EQ(platform::window_frame_refresh_count(&window), before_move + 1);
}

TEST_F(WaterTest, FramesShowWaterByLevelAndTheCheckMark) {
  const QIcon base = window.windowIcon();
  auto frame = [&](double percent, bool completing, double done) {
    return compose_water_icon(base, 256, percent, 1.0, completing, done).pixmap(256, 256).toImage();
  };
  // Low in the tile: dim logo at 0 %, water at 50 %.
  const QColor empty = frame(0, false, 0).pixelColor(128, 200);
  const QColor half = frame(50, false, 0).pixelColor(128, 200);
  EXPECT_GT(half.lightness(), empty.lightness() + 40);
  // The check mark: nothing drawn before the pop-in has grown, the white
  // stroke complete at 0.66 s.
  EXPECT_EQ(frame(100, true, 0), frame(100, true, 0.0));
  const QImage done = frame(100, true, 0.7);
  EXPECT_GT(done.pixelColor(static_cast<int>(0.45 * 256), static_cast<int>(0.62 * 256)).lightness(), 230);
  const QImage early = frame(100, true, 0.30);
  EXPECT_LT(early.pixelColor(static_cast<int>(0.66 * 256), static_cast<int>(0.42 * 256)).lightness(), 230);
  // No base icon: the fallback tile.
  EXPECT_FALSE(compose_water_icon(QIcon(), 64, 30, 0, false, 0).isNull());
  EXPECT_TRUE(make_hicon(QPixmap()).isNull());
  EXPECT_EQ(make_hicon(QPixmap(16, 16)).format(), QImage::Format_ARGB32);
}

// A private session bus: the listener sees start, values, completion, the
// error and its clearing 2.5 s later.
TEST_F(WaterTest, NativeBarOverTheSessionBus) {
  QProcess bus;
  bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
  if (!bus.waitForStarted(5000)) GTEST_SKIP() << "dbus-daemon is not installed";
  ASSERT_TRUE(bus.waitForReadyRead(5000));
  const QByteArray address = bus.readLine().trimmed();
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  QDBusConnection listen = QDBusConnection::connectToBus(QString::fromUtf8(address), "listener");
  ASSERT_TRUE(listen.isConnected());
  LauncherListener listener;
  ASSERT_TRUE(listen.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", &listener,
                             SLOT(update(QString, QVariantMap))));

  progress->start();
  progress->set_progress(40);
  for (int i = 0; i < 30; ++i) progress->tick();
  progress->complete();
  QElapsedTimer since_error;
  since_error.start();
  progress->fail();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return !listener.updates.isEmpty() && !listener.updates.back().properties["urgent"].toBool() &&
               listener.updates.size() > 3 && !listener.updates.back().properties["progress-visible"].toBool();
      },
      30000));  // ends when the error clears; the limit is for a loaded machine
  // The error clears 2.5 s later by a coarse Qt timer, which may fire up to
  // 5 % early; what matters is that it stays up for seconds, not a frame.
  EXPECT_GE(since_error.elapsed(), 2000);
  EXPECT_TRUE(logged.empty());
  const auto& u = listener.updates;
  EXPECT_EQ(u.front().uri, platform::TaskbarList::application_uri());
  EXPECT_TRUE(u.front().properties["progress-visible"].toBool());
  EXPECT_DOUBLE_EQ(u.front().properties["progress"].toDouble(), 0.0);
  bool saw_middle = false, saw_complete = false, saw_error = false;
  for (const auto& update : u) {
    const double value = update.properties["progress"].toDouble();
    if (value > 0.1 && value < 0.5) saw_middle = true;
    if (value == 1.0 && update.properties["progress-visible"].toBool()) saw_complete = true;
    if (update.properties["urgent"].toBool()) saw_error = true;
  }
  EXPECT_TRUE(saw_middle);
  EXPECT_TRUE(saw_complete);
  EXPECT_TRUE(saw_error);
  bus.kill();
  bus.waitForFinished();
}

}  // namespace
}  // namespace mml::ui

#include "taskbar_water_test.moc"
