// The start-up splash: finishing, readiness, scene sizes, frame clock.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <QThread>

#include "ui/skin_manager.h"
#include "ui/startup_splash.h"
#include "ui_test_support.h"

namespace mml::ui {
namespace {

using test::UiTest;

// Drives the splash in three ways: with key and mouse events, by waiting in real time for its own
// checks, and by calling paint_frame directly on an image. The hooks on_finished and
// ready_predicate are set before start(), so no check can run without them. Timing tests assert
// lower bounds on elapsed time and leave generous upper limits, because a loaded machine can only
// make things later.
class SplashTest : public UiTest {};

TEST_F(SplashTest, GlyphsAreIndexedByCharacter) {
  // Indexing works only if each glyph is a single UTF-16 unit. Text decoded byte by byte would be
  // longer than 40 and shift the katakana at 20 and 39.
  const QString& glyphs = rain_glyphs();
  ASSERT_EQ(glyphs.size(), 40);
  EXPECT_EQ(glyphs[8], QChar('/'));
  EXPECT_EQ(glyphs[9], QChar('\\'));
  EXPECT_EQ(glyphs.mid(20, 1), "ア");
  EXPECT_EQ(glyphs.mid(39, 1), "ト");
}

TEST_F(SplashTest, CellsFollowTheWidth) {
  struct Case {
    int width;
    int cell;
    std::size_t columns;
  };
  // The rows fit a cell of width / 90, rounded and at least 12, with width / cell columns rounded
  // down. 1124 / 90 = 12.49 gives 12, while 1125 / 90 = 12.5 gives 13 and 1125 / 13 = 86 columns.
  const Case cases[] = {{1000, 12, 83}, {1124, 12, 93}, {1125, 13, 86}, {1920, 21, 91}, {300, 12, 25}};
  for (const Case& c : cases) {
    StartupSplash splash(3000);
    splash.resize(c.width, 600);
    splash.show();  // the resize reaches the scene once shown
    QApplication::processEvents();
    EXPECT_EQ(splash.cell_size(), c.cell) << c.width;
    EXPECT_EQ(splash.column_count(), c.columns) << c.width;
    splash.close();
  }
}

TEST_F(SplashTest, EscapeOrLeftClickFinishOnce) {
  struct Case {
    const char* name;
    std::function<void(StartupSplash&)> act;
    int finishes;
  };
  const std::vector<Case> cases = {
      {"escape twice", [](StartupSplash& s) { QTest::keyClick(&s, Qt::Key_Escape); QTest::keyClick(&s, Qt::Key_Escape); }, 1},
      {"left click then escape",
       [](StartupSplash& s) { QTest::mouseClick(&s, Qt::LeftButton); QTest::keyClick(&s, Qt::Key_Escape); }, 1},
      {"right click", [](StartupSplash& s) { QTest::mouseClick(&s, Qt::RightButton); }, 0},
      {"other key", [](StartupSplash& s) { QTest::keyClick(&s, Qt::Key_Space); }, 0},
  };
  for (const Case& c : cases) {
    // A minimum of one minute keeps the splash from finishing by itself, so only the input can end
    // it.
    StartupSplash splash(60000);
    int finishes = 0;
    splash.on_finished = [&] { ++finishes; };
    splash.start();
    c.act(splash);
    EXPECT_EQ(finishes, c.finishes) << c.name;
    EXPECT_EQ(splash.is_finished(), c.finishes > 0) << c.name;
    EXPECT_EQ(splash.isVisible(), c.finishes == 0) << c.name;
  }
}

// The waits below end as soon as their condition holds; they are long
// because under ThreadSanitizer on a busy machine the first full-screen
// frames take seconds to paint, and the checks run only between frames.
constexpr int kSplashWaitMs = 20000;  // below the splash's own 30 s limit

TEST_F(SplashTest, FinishesAtTheFirstCheckAfterTheMinimum) {
  StartupSplash splash(250);
  int finishes = 0;
  splash.on_finished = [&] { ++finishes; };
  QElapsedTimer clock;
  clock.start();
  splash.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return finishes > 0; }, kSplashWaitMs));
  EXPECT_GE(clock.elapsed(), 250);
  // Waits on after the end, so that a second call of on_finished would be counted.
  QTest::qWait(250);
  EXPECT_EQ(finishes, 1);
}

TEST_F(SplashTest, WaitsForReadiness) {
  StartupSplash splash(100);
  bool ready = false;
  int polls = 0;
  splash.ready_predicate = [&] {
    ++polls;
    return ready;
  };
  splash.start();
  // Two polls mean that a false answer was received and the question asked again, without the
  // splash finishing in between.
  ASSERT_TRUE(QTest::qWaitFor([&] { return polls >= 2; }, kSplashWaitMs));
  EXPECT_FALSE(splash.is_finished());
  ready = true;
  EXPECT_TRUE(QTest::qWaitFor([&] { return splash.is_finished(); }, kSplashWaitMs));
}

TEST_F(SplashTest, FrameClockAdvancesAtMostATenthOfASecond) {
  StartupSplash splash(3000);
  splash.resize(400, 300);
  QPixmap frame(400, 300);
  {
    QPainter p(&frame);
    splash.paint_frame(p, 0);
  }
  EXPECT_NEAR(splash.animation_clock(), 0.51 / 60, 1e-9);  // the first frame counts 1/60 s
  // Sleeps longer than the cap of 0.1 s. Uncapped, the clock would gain at least 0.15 * 0.51 =
  // 0.0765 instead of the expected 0.051.
  QThread::msleep(150);
  const double before = splash.animation_clock();
  {
    QPainter p(&frame);
    splash.paint_frame(p, 2.6);
  }
  EXPECT_NEAR(splash.animation_clock() - before, 0.1 * 0.51, 1e-9);
}

// The vignette is squeezed vertically; it must still reach the top and
// bottom edges instead of leaving bands there.
TEST_F(SplashTest, VignetteReachesTheEdges) {
  SkinManager::instance().init("pearl");
  StartupSplash splash(3000);
  splash.resize(800, 600);
  QImage frame(800, 600, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&frame);
    splash.paint_frame(p, 0);
  }
  // Each sample compares a pixel one row from the edge with one 35 rows further in. A band would
  // make all six jump, whereas something drawn over a single sample would not, so the smallest
  // difference decides.
  int smallest_jump = 255;
  for (int x : {2, 6, 10}) {
    for (int y : {1, 598}) {
      const int inside = y < 300 ? 36 : 563;
      smallest_jump = std::min(smallest_jump, test::color_distance(frame.pixelColor(x, y), frame.pixelColor(x, inside)));
    }
  }
  EXPECT_LE(smallest_jump, 3);
}

TEST(StartupSplashSlow, GivesUpWaitingAfterThirtySeconds) {
  StartupSplash splash(100);
  splash.ready_predicate = [] { return false; };
  QElapsedTimer clock;
  clock.start();
  splash.start();
  // The splash is never ready, so only its own limit can end the wait; 40 s leaves ten seconds of
  // slack.
  ASSERT_TRUE(QTest::qWaitFor([&] { return splash.is_finished(); }, 40000));
  EXPECT_GE(clock.elapsed(), 30000);
}

}  // namespace
}  // namespace mml::ui
