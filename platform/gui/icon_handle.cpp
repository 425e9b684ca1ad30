// Window icons through Qt.
#include "platform/gui/icon_handle.h"

#include <QVariant>
#include <QWidget>

namespace mml::platform {

IconHandle create_icon_handle(const QImage& argb) {
  if (argb.isNull() || argb.width() <= 0 || argb.height() <= 0) return IconHandle();
  return argb.convertToFormat(QImage::Format_ARGB32);
}

namespace {
constexpr const char* kSentIconProperty = "_mml_wm_icon";
}

void send_window_icons(QWidget* window, const IconHandle& icon) {
  if (!window || icon.isNull()) return;
  // The image travels as a QVariant in a dynamic property, so a later icon replaces the earlier
  // one.
  window->setProperty(kSentIconProperty, icon);
}

IconHandle sent_window_icon(const QWidget* window) {
  // A property never set reads as an invalid QVariant, whose QImage value is the same null image
  // that a null window gives.
  return window ? window->property(kSentIconProperty).value<QImage>() : IconHandle();
}

}  // namespace mml::platform
