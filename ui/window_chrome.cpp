// Window chrome over the window-manager layer.
#include "ui/window_chrome.h"

#include <QColor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cstdint>

#include "platform/gui/window_manager.h"
#include "ui/active_palette.h"

namespace mml::ui {

namespace {

// COLORREF: red in the low byte, alpha dropped.
std::uint32_t colorref(const char* color) {
  const QColor c = QColor::fromString(QLatin1String(color));
  return static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
         (static_cast<std::uint32_t>(c.blue()) << 16);
}

}  // namespace

void apply_window_chrome(QWidget* window) {
  if (!window || platform::native_window_handle(window) == 0) return;
  const std::uint32_t dark = current_skin().dark ? 1 : 0;
  if (platform::set_window_attribute(window, platform::kDwmUseImmersiveDarkMode, dark) < 0)
    platform::set_window_attribute(window, platform::kDwmUseImmersiveDarkModeOld, dark);
  platform::set_window_attribute(window, platform::kDwmCaptionColor, colorref(ActivePalette::BG));
  platform::set_window_attribute(window, platform::kDwmBorderColor, colorref(ActivePalette::BG));
  platform::set_window_attribute(window, platform::kDwmTextColor, colorref(ActivePalette::TEXT));
}

void apply_rounded_corners(QWidget* window) {
  if (!window) return;
  platform::set_window_attribute(window, platform::kDwmWindowCornerPreference, 2);
}

void center_on_parent(QWidget* dialog, QWidget* parent) {
  if (!dialog) return;
  dialog->adjustSize();
  // adjustSize takes the height for the width the layout would like, which a
  // dialog of fixed width may not have: wrapped text needs the height at the
  // width it really gets, or its last lines are cut off.
  if (dialog->hasHeightForWidth()) {
    const int height = dialog->heightForWidth(dialog->width());
    if (height > 0) dialog->resize(dialog->width(), height);
  }
  QRect reference;
  if (parent) {
    reference = QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size());
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    reference = screen->availableGeometry();
  } else {
    reference = QRect(0, 0, 1280, 720);
  }
  const QPoint centre = reference.center();
  dialog->move(centre.x() - dialog->width() / 2, centre.y() - dialog->height() / 2);
}

void restore_and_raise(QWidget* window) {
  if (!window) return;
  if (window->isMinimized()) window->showNormal();
  window->raise();
}

}  // namespace mml::ui
