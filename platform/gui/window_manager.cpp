// Window attributes kept as dynamic properties of the window.
#include "platform/gui/window_manager.h"

#include <QByteArray>
#include <QVariant>
#include <QWidget>

namespace mml::platform {

namespace {

// Each attribute number gets its own property, for example "_mml_dwm_20" for 20, so setting one
// leaves the others alone.
QByteArray attribute_property(unsigned attribute) {
  return QByteArray("_mml_dwm_") + QByteArray::number(attribute);
}

constexpr const char* kFrameRefreshProperty = "_mml_frame_refreshes";

}  // namespace

std::uintptr_t native_window_handle(const QWidget* window) {
  // internalWinId gives 0 while no native window exists, where winId would create one.
  return window ? static_cast<std::uintptr_t>(window->internalWinId()) : 0;
}

long set_window_attribute(QWidget* window, unsigned attribute, std::uint32_t value) {
  if (!window) return static_cast<long>(0x80070057);  // E_INVALIDARG
  window->setProperty(attribute_property(attribute).constData(), QVariant::fromValue<quint32>(value));
  return 0;
}

std::optional<std::uint32_t> window_attribute(const QWidget* window, unsigned attribute) {
  if (!window) return std::nullopt;
  const QVariant v = window->property(attribute_property(attribute).constData());
  // An invalid QVariant means the attribute was never set, which keeps that case apart from a
  // stored 0.
  if (!v.isValid()) return std::nullopt;
  return v.value<quint32>();
}

void refresh_window_frame(QWidget* window) {
  if (!window) return;
  // The count lives on the window itself; an unset property reads as 0, so the first refresh
  // stores 1.
  window->setProperty(kFrameRefreshProperty, window_frame_refresh_count(window) + 1);
}

int window_frame_refresh_count(const QWidget* window) {
  return window ? window->property(kFrameRefreshProperty).toInt() : 0;
}

}  // namespace mml::platform
