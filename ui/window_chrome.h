// Small window functions shared by the frameless windows: title-bar colours
// and rounded corners through the window manager, centring a dialog, and
// bringing a window forward.
#pragma once

#include <QRect>

class QWidget;

namespace mml::ui {

// Dark mode and caption, border and caption-text colours of the current
// skin. Nothing for a null window or one without a native handle.
void apply_window_chrome(QWidget* window);
// Asks for rounded corners. Nothing for a null window.
void apply_rounded_corners(QWidget* window);
// Sizes the dialog to its contents and centres it on the parent, else on the
// primary screen's work area, else on 1280 x 720 at the origin. With a
// screen, the dialog stays inside that screen's work area: a taller dialog
// is held to the area's height (its scrolling part scrolls) and moved in.
void center_on_parent(QWidget* dialog, QWidget* parent);
// A window's geometry clamped into the available area of its screen: no
// larger than the area, moved left/up when it passes the right/bottom edge.
QRect fit_rect_to_screen(const QRect& geometry, const QRect& available);
// Shows a minimised window normally, then raises it. Nothing for null.
void restore_and_raise(QWidget* window);

}  // namespace mml::ui
