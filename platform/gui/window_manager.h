// Window-manager attributes of a top-level window. Every window of the
// product is frameless, so on this desktop there is no title bar to colour
// and no corner to round: setting an attribute succeeds and only remembers
// the last value per attribute on the window, which the tests read back.
#pragma once

#include <cstdint>
#include <optional>

class QWidget;

namespace mml::platform {

// Attribute numbers the GUI uses.
inline constexpr unsigned kDwmUseImmersiveDarkModeOld = 19;
inline constexpr unsigned kDwmUseImmersiveDarkMode = 20;
inline constexpr unsigned kDwmWindowCornerPreference = 33;
inline constexpr unsigned kDwmBorderColor = 34;
inline constexpr unsigned kDwmCaptionColor = 35;
inline constexpr unsigned kDwmTextColor = 36;

// The window's native handle, 0 before it exists (never creates one).
std::uintptr_t native_window_handle(const QWidget* window);

// Sets one 4-byte attribute; 0 (success) or a negative status.
long set_window_attribute(QWidget* window, unsigned attribute, std::uint32_t value);
// The last value set for the attribute on this window.
std::optional<std::uint32_t> window_attribute(const QWidget* window, unsigned attribute);

// A frame change request (what a native frame refresh would do): nothing to
// redraw here; counted on the window for tests.
void refresh_window_frame(QWidget* window);
int window_frame_refresh_count(const QWidget* window);

}  // namespace mml::platform
