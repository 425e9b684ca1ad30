// The frameless window's hit test and its fit into the screen.
#include <gtest/gtest.h>

#include "app/window/window_frame.h"

namespace mml::app {
namespace {

// Tables of points and rectangles check which part of the window a point belongs to and where a
// window rectangle ends up on a screen.
TEST(WindowFrame, HitTest) {
  // A 200 x 100 window with a 30 px caption whose button sits at x >= 150.
  const auto over_button = [](int x, int) { return x >= 150; };
  struct Case {
    int x, y;
    bool maximized;
    FrameHit hit;
  };
  // The border is 4 px wide: x = 3 is still an edge, while (4, 4) is caption. Corners win over
  // edges and edges over the caption. A maximised window has no border, so (0, 0) is caption
  // there, and a point outside is Nowhere in either state.
  const Case cases[] = {
      {0, 0, false, FrameHit::TopLeft},       {199, 3, false, FrameHit::TopRight},
      {3, 96, false, FrameHit::BottomLeft},   {196, 99, false, FrameHit::BottomRight},
      {100, 0, false, FrameHit::Top},         {100, 99, false, FrameHit::Bottom},
      {0, 50, false, FrameHit::Left},         {199, 50, false, FrameHit::Right},
      {4, 4, false, FrameHit::Caption},       {160, 10, false, FrameHit::Client},
      {100, 29, false, FrameHit::Caption},    {100, 30, false, FrameHit::Client},
      {0, 0, true, FrameHit::Caption},        {199, 99, true, FrameHit::Client},
      {199, 10, true, FrameHit::Client},      {-1, 10, false, FrameHit::Nowhere},
      {200, 10, false, FrameHit::Nowhere},    {10, 100, true, FrameHit::Nowhere},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_hit_test(c.x, c.y, 200, 100, c.maximized, 30, over_button), c.hit)
        << c.x << "," << c.y << (c.maximized ? " maximised" : "");
  }
  EXPECT_EQ(frame_hit_test(5, 5, 200, 100, false, 30, {}), FrameHit::Caption) << "no caption buttons known";
}

TEST(WindowFrame, FitToScreen) {
  const QRect screen(0, 0, 1920, 1040);
  struct Case {
    QRect geometry, fitted;
  };
  // A window that fits is moved, not shrunk: 1000 + 1280 passes 1920, so x becomes 1920 - 1280 =
  // 640, and y becomes 1040 - 800 = 240. Only a larger one is cut to the screen's size.
  const Case cases[] = {
      {QRect(100, 100, 1280, 800), QRect(100, 100, 1280, 800)},
      {QRect(-50, -20, 1280, 800), QRect(0, 0, 1280, 800)},
      {QRect(1000, 600, 1280, 800), QRect(640, 240, 1280, 800)},
      {QRect(10, 10, 2500, 1500), QRect(0, 0, 1920, 1040)},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_rect_to_screen(c.geometry, screen), c.fitted);
  EXPECT_EQ(fit_rect_to_screen(QRect(0, 0, 300, 200), QRect(1920, 30, 1280, 1000)), QRect(1920, 30, 300, 200))
      << "a second screen to the right";
}

}  // namespace
}  // namespace mml::app
