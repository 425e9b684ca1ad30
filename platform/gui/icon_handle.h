// Native window icons. A native icon here is a 32-bit ARGB image (a null
// image is the failure). The window's small and big icon are both its Qt
// window icon, which the X11 window manager reads as _NET_WM_ICON for the
// title bar and the taskbar alike; the caller sets that icon, and sending
// the native one only records it on the window.
#pragma once

#include <QImage>

class QWidget;

namespace mml::platform {

using IconHandle = QImage;

// The icon made from an ARGB32 image of width x height (rows top-down); a
// null handle when the image is null or empty.
IconHandle create_icon_handle(const QImage& argb);

// Both window icons of window := icon. Nothing for a null window or icon.
void send_window_icons(QWidget* window, const IconHandle& icon);
// The icon last sent to the window (null before any).
IconHandle sent_window_icon(const QWidget* window);

}  // namespace mml::platform
