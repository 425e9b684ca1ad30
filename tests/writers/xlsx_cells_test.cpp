// Cell serialisation and the shared-string table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "writers/xlsx_cells.h"
#include "writers/xlsx_shared_strings.h"

namespace mml {
namespace {

// Checks the XML text the workbook writer emits for cells, and the table that decides whether a
// cell carries its text inline or refers to a shared string by index. The serialisation tests are
// independent calls with exact expected output. The shared-string tests feed one table several
// cells in sequence, and there the order matters: what was met earlier decides how a later cell is
// written and which index it gets.
TEST(XlsxCells, ColumnLetters) {
  // Indexes start at 0 and the letters have no zero digit: 26 single letters take 0 to 25, the 676
  // pairs take 26 to 701, so 702 is the first of three letters. XFD is the last column of an xlsx
  // sheet.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "A"}, {25, "Z"}, {26, "AA"}, {29, "AD"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (const auto& [index, letters] : cases) EXPECT_EQ(xlsx_column_letters(index), letters) << index;
}

TEST(XlsxCells, TextElement) {
  struct Case {
    const char* name;
    std::u32string text;
    std::string expected;
  };
  // An empty result means that no element is written at all. The surrogate and the value past
  // U+10FFFF are built from numbers, because C++ does not accept them as character escapes in a
  // literal.
  const std::vector<Case> cases = {
      {"plain", U"abc", "<t>abc</t>"},
      {"leading_blank_preserved", U" abc", "<t xml:space=\"preserve\"> abc</t>"},
      {"trailing_ideographic_space_preserved", U"abc\u3000", "<t xml:space=\"preserve\">abc\u3000</t>"},
      {"entities", U"a&b<c>d\"e'f", "<t>a&amp;b&lt;c&gt;d\"e'f</t>"},
      {"only_controls_give_nothing", U"\x01\x02", ""},
      {"tab_and_lf_kept", U"a\tb\nc", "<t>a\tb\nc</t>"},
      // A literal CR would be read back as LF.
      {"cr_as_character_reference", U"a\r\nb", "<t>a&#13;\nb</t>"},
      // Readers decode _xHHHH_ runs, so their underscore is escaped.
      {"escape_shaped_run", U"_x0041_ and _X00a1_", "<t>_x005F_x0041_ and _x005F_X00a1_</t>"},
      {"underscores_not_escape_shaped", U"_x004_ _xZZZZ_ a_b", "<t>_x004_ _xZZZZ_ a_b</t>"},
      {"illegal_code_points_dropped", std::u32string(U"a\uFFFEb\uFFFFc") + char32_t(0xD800) + U"d" +
                                          char32_t(0x110000),
       "<t>abcd</t>"},
      {"astral_kept", U"\U0001F600", "<t>\xF0\x9F\x98\x80</t>"},
  };
  for (const Case& c : cases) EXPECT_EQ(xlsx_text_element(c.text), c.expected) << c.name;
}

TEST(XlsxCells, InlineCellAndAttributeValue) {
  EXPECT_EQ(xlsx_inline_string_cell("B3", U"x"), "<c r=\"B3\" t=\"inlineStr\"><is><t>x</t></is></c>");
  // A text with nothing left after dropping illegal characters gives no cell, not an empty one.
  EXPECT_EQ(xlsx_inline_string_cell("B3", U"\x01"), "");
  EXPECT_EQ(xml_attribute_value(U"plain"), "'plain'");
  // Single quotes are the default; a text with an apostrophe is put in double quotes instead, and
  // then its own double quotes have to be escaped.
  EXPECT_EQ(xml_attribute_value(U"it's"), "\"it's\"");
  EXPECT_EQ(xml_attribute_value(U"say \"hi\""), "'say \"hi\"'");
  EXPECT_EQ(xml_attribute_value(U"it's \"x\" & <y>"), "\"it's &quot;x&quot; &amp; &lt;y&gt;\"");
}

TEST(XlsxCells, CellTextFitsTheCellLimit) {
  const std::u32string a(1, U'a');
  const std::u32string emoji = U"\U0001F600";  // two UTF-16 units
  const auto times = [](std::size_t n, const std::u32string& unit) {
    std::u32string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  struct Case {
    const char* name;
    std::u32string text;
    std::size_t kept;  // code points
  };
  // The limit is 32,767 UTF-16 units, while the result is counted in code points. For 20,000
  // emoji, 16,383 pairs use 32,766 units and the one unit left cannot hold another pair, so 16,383
  // are kept.
  const std::vector<Case> cases = {
      {"exactly at the limit stays whole", times(32767, a), 32767},
      {"one over is cut to the limit", times(32768, a), 32767},
      {"CJK counts one unit per character", times(40000, U"格"), 32767},
      {"a pair that would end past the limit is left out whole", times(32766, a) + emoji, 32766},
      {"a pair ending at the limit is kept", times(32765, a) + emoji + a, 32766},
      {"only pairs: whole pairs up to the limit", times(20000, emoji), 16383},
      {"pairs of exactly the limit but one", times(16383, emoji) + a, 16384},
      {"a combining mark may be split from its letter", times(32766, a) + U"e\u0301", 32767},
      {"half the limit in pairs is never counted", times(16383, emoji), 16383},
  };
  for (const Case& c : cases) {
    const std::u32string_view fit = xlsx_cell_text(c.text);
    EXPECT_EQ(fit.size(), c.kept) << c.name;
    // The kept part must be a prefix of the input, not merely of the right length.
    EXPECT_EQ(fit, std::u32string_view(c.text).substr(0, c.kept)) << c.name;
  }
}

TEST(XlsxSharedStrings, TextsTooLongForACellAreCutAndCounted) {
  XlsxSharedStrings table({U"x"});
  // After 32,766 letters one unit is left, so the emoji and the tail behind it are cut.
  const std::u32string long_text = std::u32string(32766, U'a') + U"\U0001F600tail";
  const std::string expected = "<c r=\"A1\" t=\"inlineStr\"><is><t>" + std::string(32766, 'a') + "</t></is></c>";
  EXPECT_EQ(table.cell("A1", long_text), expected);
  // Met again, or with characters XML drops, it is cut the same way and
  // never shared: the part that fits is longer than any shared text.
  std::string row;
  EXPECT_TRUE(table.append_row(row, {"A", "B", "C"}, "1", {long_text, U"\x01" + long_text, U"x"}));
  EXPECT_EQ(row, expected + "<c r=\"B1\" t=\"inlineStr\"><is><t>" + std::string(32766, 'a') + "</t></is></c>" +
                     "<c r=\"C1\" t=\"s\"><v>0</v></c>");
  // Each cut cell counts, not each distinct text: the first A1, then A1 and B1 of the row.
  EXPECT_EQ(table.cut_count(), 3);
  EXPECT_EQ(table.strings().size(), 1u);
  table.cell("A2", std::u32string(32767, U'b'));
  // A text of exactly 32,767 units fits and leaves the count alone.
  EXPECT_EQ(table.cut_count(), 3);
}

TEST(XlsxSharedStrings, StreamingReusePromotesFromSecondOccurrence) {
  XlsxSharedStrings table;
  // The first cell is already out as inline text when the second one arrives, so it stays inline
  // and sharing begins with the second.
  EXPECT_EQ(table.cell("A2", U"v"), "<c r=\"A2\" t=\"inlineStr\"><is><t>v</t></is></c>");
  EXPECT_EQ(table.cell("A3", U"v"), "<c r=\"A3\" t=\"s\"><v>0</v></c>");
  EXPECT_EQ(table.cell("A4", U"v"), "<c r=\"A4\" t=\"s\"><v>0</v></c>");
  // Texts differing only by dropped characters are one string.
  EXPECT_EQ(table.cell("A5", U"v\x01"), "<c r=\"A5\" t=\"s\"><v>0</v></c>");
  EXPECT_EQ(table.cell("A6", U"\x02"), "");
  // Just the cells that point into the table count: A3, A4 and A5, not the inline A2 or the empty
  // A6.
  EXPECT_EQ(table.reference_count(), 3);
  ASSERT_EQ(table.strings().size(), 1u);
  EXPECT_EQ(table.strings()[0], U"v");
}

TEST(XlsxSharedStrings, EscapeShapedTextIsSharedAtFirstSight) {
  XlsxSharedStrings table;
  EXPECT_EQ(table.cell("A1", U"_x0041_"), "<c r=\"A1\" t=\"s\"><v>0</v></c>");
  EXPECT_EQ(table.cell("A2", U"_x0041_"), "<c r=\"A2\" t=\"s\"><v>0</v></c>");
  EXPECT_EQ(table.strings().size(), 1u);
}

TEST(XlsxSharedStrings, EscapeShapedTextsCountAgainstTheCharacterBudget) {
  // 16,384 distinct texts of 2,048 characters fill the 32 Mi characters a
  // workbook may hold for reuse; an escape-shaped text met after that stays
  // inline (escaped), so such texts cannot grow the table without bound.
  XlsxSharedStrings table;
  std::u32string text(2048, U'a');
  for (int i = 0; i < 16384; ++i) {
    // The first five characters become the decimal digits of i, lowest first, so 12 gives "21000".
    // Five digits are enough to keep all 16,384 texts distinct.
    for (int k = 0, v = i; k < 5; ++k, v /= 10) text[static_cast<std::size_t>(k)] = U'0' + static_cast<char32_t>(v % 10);
    table.cell("A1", text);
  }
  EXPECT_EQ(table.cell("B1", U"_x0041_"), "<c r=\"B1\" t=\"inlineStr\"><is><t>_x005F_x0041_</t></is></c>");
  // Each long text was met once and the last one was refused, so nothing was promoted.
  EXPECT_EQ(table.strings().size(), 0u);
}

TEST(XlsxSharedStrings, LengthLimits) {
  XlsxSharedStrings table;
  const std::u32string at_limit(2048, U'a');
  // One character over the limit keeps a text inline even at its second meeting.
  const std::u32string over_limit(2049, U'b');
  table.cell("A1", at_limit);
  EXPECT_EQ(table.cell("A2", at_limit), "<c r=\"A2\" t=\"s\"><v>0</v></c>");
  table.cell("A3", over_limit);
  EXPECT_NE(table.cell("A4", over_limit).find("inlineStr"), std::string::npos);
  EXPECT_EQ(table.strings().size(), 1u);
}

TEST(XlsxSharedStrings, PreScannedTextsAreSharedAtFirstSight) {
  // Texts given up front take indexes 0 and 1 in their order, so z, promoted at its second cell,
  // continues with 2.
  XlsxSharedStrings table({U"x", U"y"});
  EXPECT_EQ(table.cell("C1", U"y"), "<c r=\"C1\" t=\"s\"><v>1</v></c>");
  table.cell("C2", U"z");
  EXPECT_EQ(table.cell("C3", U"z"), "<c r=\"C3\" t=\"s\"><v>2</v></c>");
}

}  // namespace
}  // namespace mml
