// The active palette, the current skin key and the application stylesheet.
#include "ui/active_palette.h"

namespace mml::ui {

namespace {

// Keeps the process-wide colour pointers in step with the chosen skin and turns them into the
// application stylesheet. apply_skin_palette finds the skin, records its key and repoints all 60
// members through this table; build_app_stylesheet then reads them back by index and fills in the
// template. A sheet is a snapshot, so it has to be built after the switch, and again after each
// later one. Position is the contract here: entry i must be the address of the member numbered i,
// because both the skin's colour list and the stylesheet's placeholder table use the same numbers.
const char** const kSlots[60] = {
    &ActivePalette::BG, &ActivePalette::SPARE_1, &ActivePalette::HERO_BG, &ActivePalette::SPARE_3,
    &ActivePalette::PANEL, &ActivePalette::PANEL_ALT, &ActivePalette::ENTRY_BG, &ActivePalette::BORDER,
    &ActivePalette::BORDER_SOFT, &ActivePalette::ACCENT, &ActivePalette::ACCENT_SOFT, &ActivePalette::ACCENT_FAINT,
    &ActivePalette::TOGGLE_CHECKED_BG, &ActivePalette::TOGGLE_ALT_CHECKED_BG, &ActivePalette::TOGGLE_BG, &ActivePalette::TOGGLE_ALT_BG,
    &ActivePalette::CHECKLIST_BG, &ActivePalette::CHECKLIST_CHECKED_BG, &ActivePalette::CHECKLIST_INDICATOR_BG, &ActivePalette::TEXT,
    &ActivePalette::TEXT_SOFT, &ActivePalette::TEXT_MUTED, &ActivePalette::TEXT_DISABLED, &ActivePalette::NOTICE_TEXT,
    &ActivePalette::NOTICE_LINK, &ActivePalette::SPARE_25, &ActivePalette::SUB_HI_ACTIVE, &ActivePalette::DIALOG_BG,
    &ActivePalette::DIALOG_BORDER, &ActivePalette::SPARE_29, &ActivePalette::DIALOG_CLOSE_HOVER_BG, &ActivePalette::CARD_BG,
    &ActivePalette::CARD_BORDER, &ActivePalette::DIALOG_FOOTER_BG, &ActivePalette::DIALOG_BUTTON_BG, &ActivePalette::BUTTON_HOVER_BG,
    &ActivePalette::DIALOG_TITLE, &ActivePalette::DIALOG_MESSAGE, &ActivePalette::SPARE_38, &ActivePalette::SPARE_39,
    &ActivePalette::ON_ACCENT, &ActivePalette::OVERLAY_DIM, &ActivePalette::OVERLAY_BASE, &ActivePalette::ICON_DISC_BG,
    &ActivePalette::WARNING_ICON_BG, &ActivePalette::SUCCESS_ACCENT, &ActivePalette::SPARE_46, &ActivePalette::ERROR_ACCENT,
    &ActivePalette::SPARE_48, &ActivePalette::WARNING_ACCENT, &ActivePalette::SPARE_50, &ActivePalette::INFO_ACCENT,
    &ActivePalette::SPARE_52, &ActivePalette::SPARE_53, &ActivePalette::SPARE_54, &ActivePalette::SPARE_55,
    &ActivePalette::UPDATE_NOTICE, &ActivePalette::UPDATE_BANNER, &ActivePalette::SPARE_58, &ActivePalette::SPARE_59,
};

// The key lives in a function-local static, so it is constructed on the first call and is usable
// even from other files' static initialisers. The reference lets apply_skin_palette assign through
// it.
std::string& current_key() {
  static std::string key = "deepblue";
  return key;
}

// 36 rules; the placeholders are "$" and a role name.
const char* const kStylesheetTemplate = R"(
* { font-family: "Microsoft YaHei UI"; font-size: 10pt; }
QMainWindow, QDialog { background: $BG; }
QWidget#rootSurface { background: $BG; }
QLabel { background: transparent; color: $TEXT_SOFT; }
QLabel[fieldLabel] { color: $TEXT_SOFT; font-weight: bold; }
QLabel[hintLabel] { color: $TEXT_MUTED; }
QLabel[statusLabel] { color: $TEXT_SOFT; }
QLineEdit {
  color: $TEXT; background: $ENTRY_BG; border: 1px solid $BORDER;
  padding: 8px 10px; selection-background-color: $ACCENT_FAINT;
}
QLineEdit:disabled { color: $TEXT_MUTED; }
QLineEdit:focus { border-color: $ACCENT_SOFT; }
QPushButton[accentButton] {
  background: $ACCENT_FAINT; color: $TEXT; border: 1px solid $BORDER;
  padding: 9px 18px;
}
QPushButton[accentButton]:hover { background: $ACCENT_SOFT; border-color: $ACCENT; }
QPushButton[accentButton]:disabled { background: $PANEL_ALT; color: $TEXT_MUTED; }
QPushButton[secondaryButton] {
  background: $PANEL_ALT; color: $TEXT_SOFT; border: 1px solid $BORDER_SOFT;
  padding: 9px 14px;
}
QPushButton[secondaryButton]:hover { background: $ACCENT_FAINT; color: $TEXT; border-color: $ACCENT_SOFT; }
QPushButton[secondaryButton]:disabled { color: $TEXT_MUTED; }
QProgressBar {
  background: $PANEL; border: 1px solid $BORDER_SOFT; height: 16px;
  text-align: center; color: transparent;
}
QProgressBar::chunk { background: $ACCENT; }
QGroupBox {
  background: $BG; color: $TEXT_SOFT; border: 1px solid $BORDER_SOFT;
  margin-top: 26px; padding-top: 8px; font-weight: bold;
}
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }
QPlainTextEdit {
  background: $PANEL; color: $TEXT_SOFT; border: none;
  selection-background-color: $ACCENT_FAINT;
}
QScrollBar:vertical { background: $PANEL; width: 12px; margin: 0; }
QScrollBar::handle:vertical { background: $ACCENT; min-height: 24px; }
QScrollBar::handle:vertical:hover { background: $SUB_HI_ACTIVE; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: $PANEL; }
QScrollBar:horizontal { background: $PANEL; height: 12px; }
QScrollBar::handle:horizontal { background: $ACCENT; min-width: 24px; }
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }
QToolTip { background: $PANEL_ALT; color: $TEXT; border: 1px solid $BORDER; }
QMenu {
  background: $DIALOG_BG; color: $TEXT_SOFT; border: 1px solid $BORDER;
  padding: 6px; margin: 0px;
}
QMenu::item {
  background: transparent; padding: 7px 26px 7px 16px;
  border-radius: 4px; margin: 2px 6px;
}
QMenu::item:selected { background: $ACCENT_FAINT; color: $TEXT; }
QMenu::item:disabled { color: $TEXT_MUTED; }
QMenu::separator { height: 1px; background: $BORDER_SOFT; margin: 4px 10px; }
QMenu::indicator { width: 16px; }
)";

}  // namespace

// The table holds addresses of the members rather than colours, so the dereference yields whatever
// pointer the last apply_skin_palette stored. Callers that keep the result hold the old skin's
// colour after a switch.
const char* ActivePalette::slot(int i) { return *kSlots[(i >= 0 && i < 60) ? i : 0]; }

void apply_skin_palette(const std::string& key) {
  const Skin* skin = find_skin(key);
  // The fallback takes the first record, so the skin list must not be empty.
  if (!skin) skin = &skins().front();
  // Stores the key of the record found, not the argument. After an unknown key the current key
  // therefore names the first skin, which is the one whose colours are in use.
  current_key() = skin->key;
  // Only pointers are stored, no text is copied. The skin records must stay alive and their colour
  // strings unchanged for as long as the palette points at them.
  for (int i = 0; i < 60; ++i) *kSlots[i] = skin->colors[i].c_str();
}

// Looks the record up afresh on each call, so it follows the key without a cached pointer. The
// fallback also covers the initial key, which is set without checking that such a skin exists.
const Skin& current_skin() {
  const Skin* skin = find_skin(current_key());
  return skin ? *skin : skins().front();
}

std::string current_skin_key() { return current_key(); }

// subject is taken by value and edited in place, so a caller that moves its string in avoids a
// copy.
std::string replace_all(std::string subject, const std::string& from, const std::string& to) {
  // An empty pattern is found at every position, so the loop below would never reach npos.
  if (from.empty()) return subject;
  std::size_t at = 0;
  while ((at = subject.find(from, at)) != std::string::npos) {
    subject.replace(at, from.size(), to);
    // Skips the inserted text, which guarantees progress even when to contains from. Replacing "a"
    // with "aa" in "ba" matches at 1, gives "baa" and resumes at 3, where the search ends.
    at += to.size();
  }
  return subject;
}

// The numbers are slot indexes in kSlots. A new placeholder in the template needs a row here, or
// it stays in the sheet as literal text. The leading "$" keeps "$BG" from matching inside
// "$ENTRY_BG", so only names that share a beginning depend on the row order.
std::string build_app_stylesheet() {
  // Longer names first, so "$TEXT" never eats the head of "$TEXT_SOFT".
  const std::pair<const char*, int> order[] = {
      {"$BG", 0},           {"$TEXT_SOFT", 20},   {"$TEXT_MUTED", 21},   {"$TEXT", 19},
      {"$ENTRY_BG", 6},     {"$BORDER_SOFT", 8},  {"$BORDER", 7},        {"$ACCENT_FAINT", 11},
      {"$ACCENT_SOFT", 10}, {"$ACCENT", 9},       {"$PANEL_ALT", 5},     {"$PANEL", 4},
      {"$DIALOG_BG", 27},   {"$SUB_HI_ACTIVE", 26},
  };
  std::string sheet = kStylesheetTemplate;
  // Each row makes one pass over the whole sheet; the move hands the same string from pass to
  // pass.
  for (const auto& [placeholder, slot] : order) sheet = replace_all(std::move(sheet), placeholder, ActivePalette::slot(slot));
  return sheet;
}

}  // namespace mml::ui
