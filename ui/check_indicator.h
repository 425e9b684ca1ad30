// The check box the checklist rows and the select-all boxes paint: off (0),
// partial (1) or on (2), coloured by state, enabled and hover.
#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace mml::ui {

// Leaves the painter's state as it found it.
void paint_check_indicator(QPainter& painter, const QRectF& rect, int state, const QColor& base, bool enabled,
                           bool hovered);

}  // namespace mml::ui
