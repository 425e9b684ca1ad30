// The skin's icons outside the painted widgets: the icon set of the window
// and taskbar, the icon file written for desktop shortcuts
// ("<APPDATA>/Tabrix/icons/logo_<skin>.ico", one PNG image of 256 x 256),
// and pointing existing shortcuts at that file.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

#include "ui/skin.h"

namespace mml::ui {

struct SkinIconSet {
  QPixmap logo;  // 256 px at time 0; null when the logo could not be drawn
  QIcon icon;    // the 256 px logo plus 40, 24 and 16 px renderings
};

// The window and taskbar icon set of a skin.
SkinIconSet make_skin_icon_set(const Skin& skin);

// The image handed to the icon file writer: the logo as 32-bit ARGB at
// exactly 256 x 256.
QImage icon_file_image(const QPixmap& logo);

// An ICO file holding one PNG image as its only entry (header 22 bytes).
QByteArray single_png_ico(const QByteArray& png);

// Writes "<app_data>/Tabrix/icons/logo_<skin_key>.ico" from the image and,
// once it is safely in place, points the desktop shortcuts at it. The file
// is written under a temporary name, checked and renamed into place, so a
// full disk or an interrupted writer never leaves a broken icon. Returns the
// file's path, empty when nothing was written. Runs on any thread.
QString write_skin_icon_file(const QString& app_data, const QString& skin_key, const QImage& image);

// Points every existing product shortcut on the user's (and a common)
// desktop at icon_path. Silent on every failure.
void refresh_shortcut_icons(const QString& icon_path);

}  // namespace mml::ui
