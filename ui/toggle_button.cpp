// Toggle buttons.
#include "ui/toggle_button.h"

#include "ui/active_palette.h"
#include "ui/skin_manager.h"

namespace mml::ui {

// Keeps a checkable button's style sheet in step with its checked state and the current skin. The
// constructor styles it once, then both the toggled and the skinChanged signal lead back to
// apply_theme, which rebuilds the whole sheet. With the button as context object, the link to the
// shared SkinManager ends when the button is destroyed.
ToggleButton::ToggleButton(const QString& text, bool alt, QWidget* parent) : QPushButton(text, parent), alt_style(alt) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFlat(true);
  apply_theme();
  connect(this, &QPushButton::toggled, this, [this] { apply_theme(); });
  connect(&SkinManager::instance(), &SkinManager::skinChanged, this, [this] { apply_theme(); });
}

void ToggleButton::apply_theme() {
  using P = ActivePalette;
  const bool on = isChecked();
  const char* background = on ? (alt_style ? P::TOGGLE_ALT_CHECKED_BG : P::TOGGLE_CHECKED_BG)
                              : (alt_style ? P::TOGGLE_ALT_BG : P::TOGGLE_BG);
  const char* text = on ? "#ffffff" : (alt_style ? P::TEXT_SOFT : P::TEXT_MUTED);
  // The single arg calls fill the lowest open placeholder, so their order matters: 7 goes to %4,
  // then 9 or 10 to %5.
  setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; padding: %4px 0px; "
                               "font-weight: bold; font-size: %5pt; text-align: center; }")
                    .arg(QLatin1String(background), QLatin1String(text), QLatin1String(P::BORDER_SOFT))
                    .arg(7)
                    .arg(alt_style ? 9 : 10));
}

}  // namespace mml::ui
