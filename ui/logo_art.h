// The procedural brand art: the logo painted by code in a skin's colours at
// any size and any moment of its slow animation, and the painters it shares
// with the start-up splash (colour parsing, cached glow sprites, glow fields,
// haloed letters, the animated "AI" badge). Every colour comes from the
// Skin passed in; nothing here reads the active palette.
#pragma once

#include <string>

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include "ui/skin.h"

class QPainter;

namespace mml::ui {

// "#AARRGGBB" (nine characters) as ARGB; anything else through Qt's colour
// names (#rrggbb, #rgb, SVG names; unreadable gives an invalid colour).
QColor parse_color(const std::string& text);

// A soft round sprite of radius r (at least 1), (2r + 2) pixels square,
// cached for the life of the process by radius and colour. Drawn centred at
// (x, y) when its top-left corner is at (x - r - 1, y - r - 1).
QPixmap cached_glow_pixmap(const QColor& color, int radius);

// A radial glow stretched to fill rect; nothing for a transparent colour.
void paint_glow_field(QPainter& painter, const QRectF& rect, const QColor& color);

// text centred in rect: four fading halo strokes (when halo is not empty),
// then filled with a slanted gradient from top to bottom colour.
void paint_glow_text(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                     const std::string& top, const std::string& bottom, const std::string& halo);

// The "AI" badge: breathing halo (t > 0), turning conic ring, core square,
// optional star, and the letters.
void paint_ai_badge(QPainter& painter, const QRectF& ring_rect, const QRectF& core_rect, double ring_angle, double t,
                    const SkinArt& art, bool with_star, double ring_radius, double core_radius, double text_size);

// The logo, size x size device pixels, at animation time t seconds (0 gives
// the still logo of the icons).
QPixmap render_logo_pixmap(const Skin& skin, int size, double t);

// A copy whose every pixel's alpha is multiplied by opacity (clamped to
// 0..1); a null source comes back unchanged.
QPixmap fade_pixmap(const QPixmap& source, double opacity);

}  // namespace mml::ui
