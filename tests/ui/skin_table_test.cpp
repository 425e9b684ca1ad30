// The skin table, the active palette and the application stylesheet.
#include <gtest/gtest.h>

#include <QColor>
#include <QRegularExpression>
#include <QString>

#include <set>

#include "ui/active_palette.h"
#include "ui/skin.h"

namespace mml::ui {
namespace {

// Pins the data of the skin table, then the state derived from it: the active palette that
// apply_skin_palette switches and the style sheet text that build_app_stylesheet fills from that
// palette. The palette is shared by the whole process, so the tests that switch it end by applying
// deepblue again. Literal colours are checked beside table lookups, because a comparison of the
// table with itself would miss a wrong entry.
TEST(SkinTable, SixRecordsInMenuOrderWithUniqueKeys) {
  const auto& table = skins();
  ASSERT_EQ(table.size(), 6u);
  const char* keys[] = {"deepblue", "pearl", "obsidian", "forest", "violet", "amber"};
  std::set<std::string> seen;
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(table[i].key, keys[i]);
    EXPECT_TRUE(seen.insert(table[i].key).second);
    EXPECT_EQ(table[i].dark, table[i].key != "pearl") << keys[i];
    EXPECT_DOUBLE_EQ(table[i].busy_logo_opacity, table[i].key == "pearl" ? 0.8 : 0.45) << keys[i];
    for (const auto& color : table[i].colors) EXPECT_TRUE(QColor::fromString(QString::fromStdString(color)).isValid()) << keys[i] << " " << color;
  }
  EXPECT_EQ(table[1].display_name, "珍珠白");
  EXPECT_EQ(table[5].description, "暖橙暮光，温润柔和");
}

TEST(SkinTable, FindIsExact) {
  // The pointer must be the address of the table's own record, not of a copy; current_skin is
  // compared by address in the same way further down.
  for (const Skin& skin : skins()) EXPECT_EQ(find_skin(skin.key), &skin);
  for (const char* key : {"", "Deepblue", "pearl ", " pearl", "PEARL", "deep"}) EXPECT_EQ(find_skin(key), nullptr) << key;
}

TEST(SkinTable, AccentShadesAreQtShadesOfTheAccent) {
  for (const Skin& skin : skins()) {
    const QColor accent = QColor::fromString(QString::fromStdString(skin.colors[9]));
    // Qt scales the HSV value: lighter(185) multiplies it by 1.85 and takes any excess out of the
    // saturation, while darker(140) divides it by 1.4.
    const QColor expected[] = {accent.lighter(185), accent.lighter(145), accent.lighter(112), accent.darker(140)};
    for (int i = 0; i < 4; ++i) {
      const std::string& shade = skin.accent_shades[static_cast<std::size_t>(i)];
      // QColor::name() gives lower-case #rrggbb and the comparison below is by text, so an
      // upper-case entry would fail although the colour is the same.
      EXPECT_TRUE(QRegularExpression(QStringLiteral("^#[0-9a-f]{6}$")).match(QString::fromStdString(shade)).hasMatch())
          << shade;
      EXPECT_EQ(shade, expected[i].name().toStdString()) << skin.key << " shade " << i;
    }
  }
}

TEST(SkinTable, SpotValuesAndArtNumbers) {
  const Skin& deepblue = *find_skin("deepblue");
  // Qt reads eight digits as alpha first, so 8a is an opacity of 138 out of 255 over the colour
  // #020711.
  EXPECT_EQ(deepblue.colors[41], "#8a020711");
  EXPECT_EQ(deepblue.art.letters[2].halo, "#38AA8CD2");
  EXPECT_EQ(deepblue.art.outline, "#404FD8EE");
  EXPECT_DOUBLE_EQ(deepblue.art.rain_alpha_base, 0.05);
  EXPECT_DOUBLE_EQ(deepblue.art.particle_alpha_span, 0.55);
  const Skin& violet = *find_skin("violet");
  EXPECT_DOUBLE_EQ(violet.art.rain_alpha_span, 0.19);
  EXPECT_DOUBLE_EQ(violet.art.particle_alpha_base, 0.14);
  EXPECT_EQ(violet.art.star_colors[1], "#c05cf0");
  EXPECT_EQ(find_skin("amber")->colors[59], "#0e0802");
  EXPECT_EQ(find_skin("forest")->art.ring_colors[3], "#5cc8eb");
  // A record that sets nothing gets these defaults. Violet's 0.14 above differs from the default
  // 0.15, so losing its own value would be noticed.
  const Skin blank;
  EXPECT_TRUE(blank.dark);
  EXPECT_DOUBLE_EQ(blank.art.rain_alpha_base, 0.05);
  EXPECT_DOUBLE_EQ(blank.art.particle_alpha_base, 0.15);
}

TEST(ActivePalette, StartsOnDeepblueAndFollowsTheSwitch) {
  // Before any switch (each test runs in its own process under ctest).
  EXPECT_STREQ(ActivePalette::BG, "#061223");
  EXPECT_EQ(current_skin().key, "deepblue");
  struct Case {
    const char* key;
    const char* expected_key;
  };
  // The order matters: "nothing" comes right after pearl, which shows that an unknown key selects
  // deepblue instead of keeping the previous skin.
  const Case cases[] = {{"pearl", "pearl"}, {"nothing", "deepblue"}, {"", "deepblue"}, {"amber", "amber"}};
  for (const Case& c : cases) {
    apply_skin_palette(c.key);
    EXPECT_EQ(current_skin_key(), c.expected_key) << c.key;
    const Skin& skin = *find_skin(c.expected_key);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(ActivePalette::slot(i), skin.colors[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(&current_skin(), &skin);
  }
  apply_skin_palette("pearl");
  EXPECT_STREQ(ActivePalette::BG, "#f3f6fb");
  EXPECT_STREQ(ActivePalette::TEXT, "#142a3d");
  EXPECT_STREQ(ActivePalette::ACCENT, ActivePalette::slot(9));
  apply_skin_palette("deepblue");
}

TEST(ActivePalette, StylesheetHasEveryPlaceholderFilled) {
  for (const Skin& skin : skins()) {
    apply_skin_palette(skin.key);
    const std::string sheet = build_app_stylesheet();
    EXPECT_EQ(sheet.find('$'), std::string::npos) << skin.key;
    EXPECT_EQ(sheet.front(), '\n');
    // Checks that each colour lands in the right rule; the search for a dollar sign only shows
    // that something was filled in.
    EXPECT_NE(sheet.find("QProgressBar::chunk { background: " + skin.colors[9] + "; }"), std::string::npos);
    EXPECT_NE(sheet.find("color: " + skin.colors[19] + "; background: " + skin.colors[6]), std::string::npos);
    EXPECT_NE(sheet.find("QScrollBar::handle:vertical:hover { background: " + skin.colors[26]), std::string::npos);
    EXPECT_NE(sheet.find("QMenu {\n  background: " + skin.colors[27]), std::string::npos);
  }
  apply_skin_palette("obsidian");
  const std::string sheet = build_app_stylesheet();
  EXPECT_NE(sheet.find("QProgressBar::chunk { background: #38d6f5; }"), std::string::npos);
  EXPECT_NE(sheet.find("QLineEdit {\n  color: #f2f2f2;"), std::string::npos);
  apply_skin_palette("deepblue");
}

TEST(ActivePalette, ReplaceAllNeverRescansInsertedText) {
  struct Case {
    const char* subject;
    const char* from;
    const char* to;
    const char* result;
  };
  // In "aXa" the inserted "aa" is not searched again, or the replacement would never end. "aaa" is
  // matched from the left, giving "b" plus the leftover "a". An empty search text changes nothing.
  // The "$TEXT_SOFT" row shows that a short name also matches the start of a longer one, so longer
  // placeholders have to be replaced first.
  const Case cases[] = {
      {"aXa", "a", "aa", "aaXaa"},       {"abc", "z", "y", "abc"},     {"", "a", "b", ""},
      {"$TEXT_SOFT", "$TEXT", "#fff", "#fff_SOFT"}, {"aaa", "aa", "b", "ba"}, {"abc", "", "x", "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(replace_all(c.subject, c.from, c.to), c.result) << c.subject;
}

}  // namespace
}  // namespace mml::ui
