// The frameless window's own frame: which part of the window a point is over
// (resize borders, caption, client area), and the geometry that keeps the
// window inside its screen. Pure functions; the window's event filter turns
// the answer into a system move or resize.
#pragma once

#include <functional>

#include <QRect>

namespace mml::app {

// The values are those of the Windows hit-test codes the answer stands for.
enum class FrameHit : int {
  Nowhere = 0,  // outside the window: not ours to answer
  Client = 1,
  Caption = 2,
  Left = 10,
  Right = 11,
  Top = 12,
  TopLeft = 13,
  TopRight = 14,
  Bottom = 15,
  BottomLeft = 16,
  BottomRight = 17,
};

inline constexpr int kResizeBorder = 4;

// (x, y) in window coordinates. A maximised window has no resize border.
// Within the caption bar's height a point over one of its buttons is client
// area (the button stays clickable), any other point the caption.
FrameHit frame_hit_test(int x, int y, int width, int height, bool maximized, int caption_height,
                        const std::function<bool(int, int)>& over_caption_button);

// The window's geometry clamped into the available area of its screen: no
// larger than the area, moved left/up when it passes the right/bottom edge.
QRect fit_rect_to_screen(const QRect& geometry, const QRect& available);

}  // namespace mml::app
