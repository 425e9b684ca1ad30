// The painted frames of the taskbar water icon: water rising in the window
// icon with waves and bubbles, and a check mark that pops in on completion.
// Colours are the current skin's accent shades, read per frame.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "platform/gui/icon_handle.h"

class QPainter;

namespace mml::ui {

// One frame: the base icon dimmed, the water clipped to its opaque pixels,
// and the check mark while completing. A base without a pixmap gives the
// fallback tile.
QIcon compose_water_icon(const QIcon& base, int size, double percent, double seconds, bool completing,
                         double completion_seconds);
// The water of level 0..1 in an s x s square.
void paint_water(QPainter& painter, double s, double level, double seconds, bool completing, bool bubbles);
// One wave band below the surface y.
void fill_wave_band(QPainter& painter, double surface_y, double s, double offset, double amplitude, double angle,
                    const QColor& color, double depth);
// The disc and the check stroke, t seconds after completion.
void paint_completion_check(QPainter& painter, double s, double t);
// A stand-alone tile with the water, for a window without an icon.
QPixmap render_fallback_water_tile(int size, double percent, double seconds, bool completing,
                                   double completion_seconds);
// The native icon of a pixmap; null on failure.
platform::IconHandle make_hicon(const QPixmap& pixmap);

}  // namespace mml::ui
