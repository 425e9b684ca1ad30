// The active palette: 60 process-wide colour slots, each pointing at a
// colour string of the current skin, reachable by role name
// (ActivePalette::ACCENT is slot 9). Every widget reads its colours here
// when it styles or paints itself. Also the current skin key and the
// application stylesheet built from the palette.
#pragma once

#include <string>

#include "ui/skin.h"

namespace mml::ui {

struct ActivePalette {
  // Slot i; i outside 0..59 gives slot 0.
  static const char* slot(int i);

  static inline const char* BG = "#061223";  // 0
  static inline const char* SPARE_1 = "#08182e";  // 1
  static inline const char* HERO_BG = "#0c213e";  // 2
  static inline const char* SPARE_3 = "#102947";  // 3
  static inline const char* PANEL = "#0d1e35";  // 4
  static inline const char* PANEL_ALT = "#132944";  // 5
  static inline const char* ENTRY_BG = "#081627";  // 6
  static inline const char* BORDER = "#1a4562";  // 7
  static inline const char* BORDER_SOFT = "#15364f";  // 8
  static inline const char* ACCENT = "#4ad7f3";  // 9
  static inline const char* ACCENT_SOFT = "#2b6d8c";  // 10
  static inline const char* ACCENT_FAINT = "#173a53";  // 11
  static inline const char* TOGGLE_CHECKED_BG = "#1788bc";  // 12
  static inline const char* TOGGLE_ALT_CHECKED_BG = "#15779f";  // 13
  static inline const char* TOGGLE_BG = "#0b1f37";  // 14
  static inline const char* TOGGLE_ALT_BG = "#102742";  // 15
  static inline const char* CHECKLIST_BG = "#132944";  // 16
  static inline const char* CHECKLIST_CHECKED_BG = "#173958";  // 17
  static inline const char* CHECKLIST_INDICATOR_BG = "#0b1c31";  // 18
  static inline const char* TEXT = "#ecfbff";  // 19
  static inline const char* TEXT_SOFT = "#c3e8f4";  // 20
  static inline const char* TEXT_MUTED = "#8fb6c9";  // 21
  static inline const char* TEXT_DISABLED = "#6d8ea5";  // 22
  static inline const char* NOTICE_TEXT = "#5f8196";  // 23
  static inline const char* NOTICE_LINK = "#8fdff0";  // 24
  static inline const char* SPARE_25 = "#4ad7f3";  // 25
  static inline const char* SUB_HI_ACTIVE = "#74e3f8";  // 26
  static inline const char* DIALOG_BG = "#0d1930";  // 27
  static inline const char* DIALOG_BORDER = "#28516f";  // 28
  static inline const char* SPARE_29 = "#2876b5";  // 29
  static inline const char* DIALOG_CLOSE_HOVER_BG = "#1b3048";  // 30
  static inline const char* CARD_BG = "#101f31";  // 31
  static inline const char* CARD_BORDER = "#274158";  // 32
  static inline const char* DIALOG_FOOTER_BG = "#0b1726";  // 33
  static inline const char* DIALOG_BUTTON_BG = "#17283b";  // 34
  static inline const char* BUTTON_HOVER_BG = "#20364d";  // 35
  static inline const char* DIALOG_TITLE = "#f5fbff";  // 36
  static inline const char* DIALOG_MESSAGE = "#d9e9f5";  // 37
  static inline const char* SPARE_38 = "#081020";  // 38
  static inline const char* SPARE_39 = "#1a3a5c";  // 39
  static inline const char* ON_ACCENT = "#06111d";  // 40
  static inline const char* OVERLAY_DIM = "#8a020711";  // 41
  static inline const char* OVERLAY_BASE = "#020711";  // 42
  static inline const char* ICON_DISC_BG = "#0b1d34";  // 43
  static inline const char* WARNING_ICON_BG = "#271b09";  // 44
  static inline const char* SUCCESS_ACCENT = "#00e6a8";  // 45
  static inline const char* SPARE_46 = "#00b987";  // 46
  static inline const char* ERROR_ACCENT = "#ff8f8f";  // 47
  static inline const char* SPARE_48 = "#8a3038";  // 48
  static inline const char* WARNING_ACCENT = "#ffc850";  // 49
  static inline const char* SPARE_50 = "#8a6420";  // 50
  static inline const char* INFO_ACCENT = "#4fc3f7";  // 51
  static inline const char* SPARE_52 = "#256b93";  // 52
  static inline const char* SPARE_53 = "#8ab4c7";  // 53
  static inline const char* SPARE_54 = "#31556c";  // 54
  static inline const char* SPARE_55 = "#79f0ff";  // 55
  static inline const char* UPDATE_NOTICE = "#ffcf66";  // 56
  static inline const char* UPDATE_BANNER = "#d9b766";  // 57
  static inline const char* SPARE_58 = "#070d22";  // 58
  static inline const char* SPARE_59 = "#04070f";  // 59
};

// Switches the palette and the current key to the skin named by key, or to
// the first skin when key names none. Neither rebuilds the stylesheet nor
// notifies anyone: the skin manager does that.
void apply_skin_palette(const std::string& key);

// The record of the current key (the first record when none matches).
const Skin& current_skin();
std::string current_skin_key();

// The stylesheet template with every placeholder replaced by the current
// palette; no "$" is left.
std::string build_app_stylesheet();

// subject with every occurrence of from replaced by to, left to right; text
// inserted by a replacement is never searched again.
std::string replace_all(std::string subject, const std::string& from, const std::string& to);

}  // namespace mml::ui
