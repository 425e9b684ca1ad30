// The frameless window's own frame: which part of the window a point is over
// (resize borders, caption, client area) as a pure function, with the
// geometry that keeps the window inside its screen (shared with the
// dialogs); and the window's event filter that turns the answer into a
// system move or resize.
#pragma once

#include <functional>

#include <QObject>
#include <QRect>

#include "ui/window_chrome.h"

class QPoint;

namespace mml::ui {
class CaptionBar;
}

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

// The window's geometry clamped into its screen's available area.
using ui::fit_rect_to_screen;

// The frameless window's own frame handling: mouse presses on the 4-pixel
// border resize the window, on the caption bar move it, a double click there
// toggles maximised, and the border shows resize cursors while the window is
// not maximised. Installed on the application, it sees the presses that
// land on any child of the window.
class FrameEventFilter : public QObject {
 public:
  FrameEventFilter(QWidget* window, ui::CaptionBar* caption);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FrameHit hit_at(const QPoint& pos) const;
  static Qt::Edges edges_of(FrameHit hit);
  void show_cursor(FrameHit hit);

  QWidget* window;
  ui::CaptionBar* caption;
  bool cursor_set = false;
};

}  // namespace mml::app
