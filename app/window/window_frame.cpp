// Hit test and the event filter of the frameless window.
#include "app/window/window_frame.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include "ui/caption_bar.h"

namespace mml::app {

// Classifies a point in the window and turns mouse events into system moves, resizes and cursor
// changes. The hit test checks the border before the caption, so the top 4 rows of the caption bar
// resize the window unless it is maximised. The filter maps each mouse position into window
// coordinates, gets a hit and acts on it, and lets through what it does not handle.
FrameHit frame_hit_test(int x, int y, int width, int height, bool maximized, int caption_height,
                        const std::function<bool(int, int)>& over_caption_button) {
  if (x < 0 || y < 0 || x >= width || y >= height) return FrameHit::Nowhere;
  if (!maximized) {
    // With a width of 800, x from 0 to 3 is the left border and 796 to 799 the right one.
    const bool top = y < kResizeBorder;
    const bool bottom = y >= height - kResizeBorder;
    const bool left = x < kResizeBorder;
    const bool right = x >= width - kResizeBorder;
    // Corners come before the edges: the point (2, 1) is on both the top and the left border and
    // would otherwise count as plain top.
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
    // With no callback given, the whole caption height counts as caption.
    return over_caption_button && over_caption_button(x, y) ? FrameHit::Client : FrameHit::Caption;
  }
  return FrameHit::Client;
}

FrameEventFilter::FrameEventFilter(QWidget* window, ui::CaptionBar* caption)
    : QObject(window), window(window), caption(caption) {}

bool FrameEventFilter::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonDblClick) {
    return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  // Events of other top-level windows, such as dialogs, pass through untouched, as do those for
  // objects that are not widgets.
  if (!widget || widget->window() != window || !window->isVisible()) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  // The event's own position is relative to the child it was sent to, so the global position is
  // mapped to the window instead.
  const QPoint pos = window->mapFromGlobal(mouse->globalPosition().toPoint());
  const FrameHit hit = hit_at(pos);
  if (type == QEvent::MouseMove) {
    // While a button is held the cursor stays as it is, so dragging inside a child across the
    // border does not change it. Moves are never consumed.
    if (mouse->buttons() == Qt::NoButton) show_cursor(hit);
    return false;
  }
  if (mouse->button() != Qt::LeftButton) return false;
  QWindow* handle = window->windowHandle();
  if (type == QEvent::MouseButtonDblClick && hit == FrameHit::Caption) {
    window->isMaximized() ? window->showNormal() : window->showMaximized();
    return true;
  }
  // A double click anywhere but on the caption ends here and goes on to its widget, as does a
  // press before the native window exists.
  if (type != QEvent::MouseButtonPress || !handle) return false;
  // Returns the platform's answer: when it cannot start the move, the press is not consumed and
  // reaches the widget.
  if (hit == FrameHit::Caption) return handle->startSystemMove();
  // Client and Nowhere give no edges, so those presses fall through to the widget.
  if (const Qt::Edges edges = edges_of(hit); edges != Qt::Edges()) return handle->startSystemResize(edges);
  return false;
}

FrameHit FrameEventFilter::hit_at(const QPoint& pos) const {
  // Without a caption bar every point is client area, which turns off moving, resizing and the
  // resize cursors.
  if (!caption) return FrameHit::Client;
  return frame_hit_test(pos.x(), pos.y(), window->width(), window->height(), window->isMaximized(),
                        caption->height(), [caption = caption](int x, int y) {
                          // The hit test works in window coordinates, while the button check
                          // expects the caption bar's own.
                          return caption->is_over_button(caption->mapFrom(caption->window(), QPoint(x, y)));
                        });
}

Qt::Edges FrameEventFilter::edges_of(FrameHit hit) {
  switch (hit) {
    case FrameHit::Left: return Qt::LeftEdge;
    case FrameHit::Right: return Qt::RightEdge;
    case FrameHit::Top: return Qt::TopEdge;
    case FrameHit::Bottom: return Qt::BottomEdge;
    case FrameHit::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case FrameHit::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case FrameHit::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case FrameHit::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: return Qt::Edges();
  }
}

void FrameEventFilter::show_cursor(FrameHit hit) {
  Qt::CursorShape shape = Qt::ArrowCursor;
  switch (hit) {
    case FrameHit::Left:
    case FrameHit::Right: shape = Qt::SizeHorCursor; break;
    case FrameHit::Top:
    case FrameHit::Bottom: shape = Qt::SizeVerCursor; break;
    case FrameHit::TopLeft:
    // Opposite corners share one diagonal cursor, since both resize along the same line.
    case FrameHit::BottomRight: shape = Qt::SizeFDiagCursor; break;
    case FrameHit::TopRight:
    case FrameHit::BottomLeft: shape = Qt::SizeBDiagCursor; break;
    default:
      // Unsets the cursor only if this filter set it, so plain moves over the client area leave a
      // cursor set elsewhere alone.
      if (cursor_set) {
        window->unsetCursor();
        cursor_set = false;
      }
      return;
  }
  window->setCursor(shape);
  cursor_set = true;
}

}  // namespace mml::app
