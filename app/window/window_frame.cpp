// Hit test and screen fit of the frameless window.
#include "app/window/window_frame.h"

#include <algorithm>

namespace mml::app {

FrameHit frame_hit_test(int x, int y, int width, int height, bool maximized, int caption_height,
                        const std::function<bool(int, int)>& over_caption_button) {
  if (x < 0 || y < 0 || x >= width || y >= height) return FrameHit::Nowhere;
  if (!maximized) {
    const bool top = y < kResizeBorder;
    const bool bottom = y >= height - kResizeBorder;
    const bool left = x < kResizeBorder;
    const bool right = x >= width - kResizeBorder;
    if (top && left) return FrameHit::TopLeft;
    if (top && right) return FrameHit::TopRight;
    if (bottom && left) return FrameHit::BottomLeft;
    if (bottom && right) return FrameHit::BottomRight;
    if (top) return FrameHit::Top;
    if (bottom) return FrameHit::Bottom;
    if (left) return FrameHit::Left;
    if (right) return FrameHit::Right;
  }
  if (y < caption_height) {
    return over_caption_button && over_caption_button(x, y) ? FrameHit::Client : FrameHit::Caption;
  }
  return FrameHit::Client;
}

QRect fit_rect_to_screen(const QRect& geometry, const QRect& available) {
  const int w = std::min(available.width(), geometry.width());
  const int h = std::min(available.height(), geometry.height());
  int x = std::max(geometry.x(), available.x());
  if (x + w > available.x() + available.width()) x = available.x() + available.width() - w;
  int y = std::max(geometry.y(), available.y());
  if (y + h > available.y() + available.height()) y = available.y() + available.height() - h;
  return QRect(x, y, w, h);
}

}  // namespace mml::app
