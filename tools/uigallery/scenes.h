// The scenes the gallery pictures: each builds one top-level window's
// content in the current skin.
#pragma once

#include <QString>
#include <QWidget>

namespace mml::gallery {

// The widget sheet: caption bar, checklists and select-all boxes in every
// state, both toggle styles, the notice bar's pill, notice and banner, and a
// sample of every stylesheet role.
QWidget* build_widget_sheet();

// Logos from 16 to 256 px at rest and in motion.
QWidget* build_logo_sheet();

// Water icons from 0 to 100 % and the completion animation.
QWidget* build_water_sheet();

// The splash as it stands 2.6 s after its start, filling width x height.
QWidget* build_splash_still(int width, int height);

}  // namespace mml::gallery
