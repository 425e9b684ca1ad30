// Section structures: kind detection, positional tables, key-value lists and
// blocks.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/section_structures.h"
#include "engine/text_views.h"
#include "engine_test_support.h"

using namespace mml_test;

namespace {

// The full outcome of one parse in UTF-8; all three fields are compared, so an unexpected extra
// column or row fails as well.
struct Expected {
  std::string kind;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};

// Converts the lines to UTF-32, parses them without a cap and compares the result in UTF-8, which
// keeps failure output readable. The name tells which of the many cases in a test failed.
void expect_section(const std::vector<std::string>& lines, const Expected& expected, const std::string& name) {
  std::vector<std::u32string> input;
  for (const auto& l : lines) input.push_back(u32(l));
  const mml::ParsedSection s = mml::parse_section(input);
  EXPECT_EQ(u8(s.kind), expected.kind) << name;
  EXPECT_EQ(u8(s.columns), expected.columns) << name;
  std::vector<std::vector<std::string>> rows;
  for (const auto& r : s.rows) rows.push_back(u8(r));
  EXPECT_EQ(rows, expected.rows) << name;
}

}  // namespace

TEST(SectionStructures, SplitColumnsKeepsSingleSpacesInsideTokens) {
  // Two or more spaces end a token, one does not. "Cell ID" fills positions 0 to 6, so after two
  // spaces "Cell Name" starts at 9, and "Band" at 20. The space and line end after it are dropped.
  const auto tokens = mml::split_columns(U"Cell ID  Cell Name  Band \r\n");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0], (std::pair<std::u32string, int>{U"Cell ID", 0}));
  EXPECT_EQ(tokens[1], (std::pair<std::u32string, int>{U"Cell Name", 9}));
  EXPECT_EQ(tokens[2], (std::pair<std::u32string, int>{U"Band", 20}));
  // Without any columns the answer is 0, and a position left of the first start also goes to
  // column 0. A position equal to a start already belongs to that column.
  EXPECT_EQ(mml::column_for_position(3, {}), 0);
  EXPECT_EQ(mml::column_for_position(1, {2, 9}), 0);
  EXPECT_EQ(mml::column_for_position(9, {2, 9}), 1);
}

// Compact table lines are split in UTF-8; the tokens must be those of the
// UTF-32 split, with every kind of space and characters of every length.
TEST(SectionStructures, Utf8SplitFindsTheSameTokens) {
  std::u32string spaces;
  // U+3000 is the highest code point that counts as a space, so the loop finds them all.
  for (char32_t c = 0; c <= 0x3000; ++c) {
    if (mml::is_space_char(c)) spaces.push_back(c);
  }
  std::vector<std::u32string> lines = {
      U"",
      U"\r\n",
      U"a",
      U"  Cell ID  Cell Name  Band \r\n",
      U"\u4E2D\u6587 x\u3000\u3000\U0001F600\u00E9  z ",
      U"\u0085a\u00A0b\u1680\u1680c \u2028d\u202F\u205F",
      U"x\t\ty \tz",
  };
  // Each space alone and doubled between words, and after a multi-byte one.
  for (const char32_t c : spaces) {
    // The space under test follows characters of one, two, three and four UTF-8 bytes in turn,
    // once doubled as a separator and once at the line end.
    lines.push_back(std::u32string(U"w") + c + U"\u00E9" + c + c + U"\u4E2D" + c + U"\U00020000" + c);
  }
  std::vector<mml::ColumnSpan> wide;
  std::vector<mml::Utf8ColumnSpan> narrow;
  for (const auto& line : lines) {
    std::string utf8;
    mml::append_utf8(utf8, line);
    mml::split_column_spans(line, wide);
    mml::split_column_spans_utf8(utf8, narrow);
    ASSERT_EQ(narrow.size(), wide.size()) << u8(line);
    for (std::size_t i = 0; i < wide.size(); ++i) {
      // Start positions count code points in both versions, because tables are placed by them;
      // only the byte fields differ.
      EXPECT_EQ(narrow[i].start, wide[i].start) << u8(line);
      // Cutting the UTF-8 text by the byte fields and decoding the piece must give the UTF-32
      // token. A wrong offset would cut a character apart.
      EXPECT_EQ(mml::utf8_to_utf32(std::string_view(utf8).substr(narrow[i].byte_start, narrow[i].byte_size)),
                line.substr(wide[i].start, wide[i].size))
          << u8(line);
    }
  }
}

TEST(SectionStructures, Tables) {
  // The columns start at 0, 9 and 20. In the second row B1 stands at 20, so the middle cell stays
  // empty. The third row has four tokens; CELL at 9 and B at 15 both lie before 20 and share the
  // middle column.
  const std::string header = "Cell ID  Cell Name  Band";
  expect_section({header, "0        CELL A     B3", "1                   B1", "2        CELL  B    B3"},
                 {"table",
                  {"Cell ID", "Cell Name", "Band"},
                  {{"0", "CELL A", "B3"}, {"1", "", "B1"}, {"2", "CELL B", "B3"}}},
                 "worked example: placement by position, two tokens in one column joined");
  // By position a, b and c (0, 3 and 6) would all fall into the first column; the equal count
  // takes precedence.
  expect_section({header, "a  b  c"}, {"table", {"Cell ID", "Cell Name", "Band"}, {{"a", "b", "c"}}},
                 "same token count placed in order whatever the positions");
  expect_section({header, "0        A          B3  x y\u3000\u3000z  \u3000w\u3000 "},
                 {"table", {"Cell ID", "Cell Name", "Band"}, {{"0", "A", "B3 x y z w"}}},
                 "tokens past the last column start join its cell, one space apart");
  // Positions count code points: a two-byte character is one position.
  expect_section({"名称  值", "中文      x"}, {"table", {"名称", "值"}, {{"中文", "x"}}}, "equal count");
  // 值 starts at 6 and 乙 at 7, so 乙 goes to the middle column. Counted in UTF-8 bytes they would be
  // at 10 and 9, and 乙 would land in the first.
  expect_section({"名称    值    备注", "甲      乙"}, {"table", {"名称", "值", "备注"}, {{"甲", "乙", ""}}},
                 "short row by code point position");
  expect_section({"a  b", "----", "", "1  2"}, {"table", {"a", "b"}, {{"1", "2"}}},
                 "dash and blank lines dropped");
  // When no header line is left, the section is a table with the placeholder column 内容 and no
  // rows.
  expect_section({"-----", "  --"}, {"table", {"内容"}, {}}, "dash-only body");
  expect_section({}, {"table", {"内容"}, {}}, "no lines");
}

TEST(SectionStructures, KindDetection) {
  // Each line without a key becomes a field of its own, numbered from 1, in a single row.
  expect_section({"one column", "second line"},
                 {"block", {"原始文本_1", "原始文本_2"}, {{"one column", "second line"}}},
                 "one-column table is a block");
  // One sub-heading anywhere is enough, even after lines that look like a table. With nothing
  // below it, [tail] adds no field.
  expect_section({"a  b", "1  2", "[tail]"}, {"block", {"原始文本_1", "原始文本_2"}, {{"a  b", "1  2"}}},
                 "sub-heading in the last line makes a block");
  expect_section({"a  b", "/$ x = 1"}, {"block", {"原始文本_1", "/$ x"}, {{"a  b", "1"}}}, "/$ prefix");
  // The = in the first line makes this a list despite the double space, and the value keeps that
  // double space. The second line, without =, becomes raw text.
  expect_section({"x = 1  y", "a  b"}, {"kv", {"x", "原始文本_1"}, {{"1  y", "a  b"}}},
                 "only the first line decides between kv and table");
}

TEST(SectionStructures, KeyValueLists) {
  // A line that starts with = continues the key before it; here the colons make the joiner &. Cell
  // Name comes back with another value, which is added after " | ".
  expect_section({"Cell ID = 0", "Cell Name = CELL A", "Neighbour = 1:2", "= 3:4", "free text", "Cell Name = CELL B"},
                 {"kv",
                  {"Cell ID", "Cell Name", "Neighbour", "原始文本_1"},
                  {{"0", "CELL A | CELL B", "1:2&3:4", "free text"}}},
                 "worked example");
  // After "= b" the stored value is "a b", and the bare = adds nothing. The next a differs from "a
  // b" and is added; the last a differs from "a b | a | c" and is added again.
  expect_section({"k = a", "= b", "=", "k = a", "k = c", "k = a"}, {"kv", {"k"}, {{"a b | a | c | a"}}},
                 "continuation joins with a space; compared with the whole stored value");
  expect_section({"  k  =  v  ", "= x&y"}, {"kv", {"k"}, {{"v&x&y"}}}, "trimmed keys, & joins");
  // The joiner looks at the whole stored value: "a:1 | d" contains a colon from the first entry,
  // so e is joined with & although d and e have none. For j, the colon arrives with g:2, and h
  // after it also gets &.
  expect_section({"k = a:1", "j = b", "= c", "k = d", "= e", "j = f", "= g:2", "= h"},
                 {"kv", {"k", "j"}, {{"a:1 | d&e", "b c | f&g:2&h"}}},
                 "a key that comes back joins by its whole value, marks seen before and after included");
  expect_section({"k = ", "k = v", "k = v"}, {"kv", {"k"}, {{"v"}}}, "empty stored value takes the new one; same value kept once");
  // The value without a key takes raw-text number 1 but does not use it up, so the next raw line
  // lands in the same field.
  expect_section({"= lone", "more = 1", "text"}, {"kv", {"原始文本_1", "more"}, {{"lone | text", "1"}}},
                 "value without a key shares the next raw-text field");
  // Only = separates a key from its value; a full-width colon does not.
  expect_section({"a = 1", "b：x"}, {"kv", {"a", "原始文本_1"}, {{"1", "b：x"}}}, "line without = is raw text");
}

TEST(SectionStructures, Blocks) {
  // Fields are named heading, underscore, key, so Type under both boards stays apart. The raw line
  // under Board 1 gets number 2, not 1.
  expect_section({"[Board 0]", "Type = A", "working", "[Board 1]", "Type = B", "idle"},
                 {"block",
                  {"Board 0_Type", "Board 0_原始文本_1", "Board 1_Type", "Board 1_原始文本_2"},
                  {{"A", "working", "B", "idle"}}},
                 "raw-text numbering runs across sub-headings");
  expect_section({"[only]", "[headings]"}, {"block", {}, {}}, "sub-headings only");
  // [ h ] is trimmed to h, so k = 3 joins the earlier h_k as "1 | 3". The key 原始文本_1 and the first
  // raw line t both lead to h_原始文本_1, which gives "4 | t".
  expect_section({"[h]", "k = 1", "[g]", "k = 2", "k = 2", "[ h ]", "k = 3", "原始文本_1 = 4", "t"},
                 {"block", {"h_k", "g_k", "h_原始文本_1"}, {{"1 | 3", "2", "4 | t"}}},
                 "a sub-heading that comes back adds to its fields; a raw line can meet a named one");
  expect_section({"[]", "= v", "t"}, {"block", {"原始文本", "原始文本_1"}, {{"v", "t"}}},
                 "empty heading and empty key");
}

// Past its cap a list or a block is only counted, by the rules that name its
// fields in a full parse: whatever line the count starts from, it gives the
// width the full parse makes, names that meet (a repeated key, a raw line
// named like a key, a heading and key joined like another) counted once.
TEST(SectionStructures, TheWidthCountPastTheCapIsTheFullParsesWidth) {
  // The sections are built so that names collide: keys spelled like raw-text fields, h_k met both
  // as heading with key and as a bare key, and headings that return.
  const std::vector<std::vector<std::string>> sections = {
      {"= lone", "k = 1", "= more", "text", "原始文本_1 = x", "k = 2", "free", "原始文本_3 = y", "j = 3"},
      {"= first", "text", "= second", "原始文本_2 = x", "more", "k = 1"},
      {"[头]", "a", "k = 1", " = z", "[头]", "b", "头_原始文本_2 = q", "[]", "= v", "c", "原始文本_5 = w",
       "[头_k]", "x = 1", "[头]", "k_x = 2", "k = 3"},
      {"[h]", "h_k = 1", "[]", "h_k = 2", "[ h ]", "k = 3", "t"},
  };
  for (const auto& lines : sections) {
    std::vector<std::u32string> input;
    for (const auto& line : lines) input.push_back(u32(line));
    const std::size_t width = mml::parse_section(input).columns.size();
    // Each cap lies below the real width, so each one is exceeded, at a different line of the
    // section.
    for (std::size_t cap = 0; cap < width; ++cap) {
      SCOPED_TRACE(lines.front() + ", cap " + std::to_string(cap));
      std::size_t counted = 0;
      // The callback receives the column count and refuses by throwing; the exception has to come
      // out of parse_section unchanged.
      const mml::SectionWidthCap refusing{cap, [&counted](std::size_t columns) {
                                            counted = columns;
                                            throw std::length_error("refused");
                                          }};
      EXPECT_THROW(mml::parse_section(input, {}, refusing), std::length_error);
      // The count reported is the full width, not just the first number above the cap.
      EXPECT_EQ(counted, width);
    }
  }
}

TEST(SectionStructures, FieldHelpers) {
  // A colon, ASCII or full-width, on either side selects &; otherwise the joiner is a space.
  EXPECT_EQ(mml::value_joiner(U"a", U"b"), U" ");
  EXPECT_EQ(mml::value_joiner(U"a：1", U"b"), U"&");
  // An empty stored value is replaced without a joiner, and an equal one is kept once.
  EXPECT_EQ(mml::join_distinct(U"", U"b", U" "), U"b");
  EXPECT_EQ(mml::join_distinct(U"a", U"a", U" "), U"a");
  // The heading is trimmed, and with no key there is no underscore after it.
  EXPECT_EQ(mml::raw_text_name(U" h ", U""), U"h");
  // The search starts at index 2, past the first =, and finds the one at 3.
  EXPECT_EQ(mml::find_char(U"a=b=c", U'=', 2), 3u);
  using KeyValue = std::optional<std::pair<std::u32string, std::u32string>>;
  // The split is at the first =; later ones stay in the value. Both sides are trimmed.
  EXPECT_EQ(mml::split_key_value(U"  名称 = a = b  "), KeyValue({U"名称", U"a = b"}));
  // An empty key marks a continuation line, while nullopt below marks raw text, so callers must
  // keep the two apart.
  EXPECT_EQ(mml::split_key_value(U"=v"), KeyValue({U"", U"v"}));
  EXPECT_EQ(mml::split_key_value(U"no key"), std::nullopt);
}

TEST(SectionStructures, InlineSpaceTestMatchesTheUnicodeSet) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // ASSERT stops at the first difference; EXPECT could print over a million.
    ASSERT_EQ(mml::is_space_char(c), mml::is_unicode_space(c)) << static_cast<unsigned>(c);
  }
}

// The inline encoder staged rows go through must agree with the shared one,
// also past its slice size and for values beyond Unicode.
TEST(SectionStructures, InlineUtf8EncoderMatchesTheSharedOne) {
  std::u32string long_mixed;
  // Each round adds characters of one, three, two and four bytes, so the text runs to 12000 code
  // points and 30000 bytes.
  for (int i = 0; i < 3000; ++i) long_mixed += U"a中\u00E9\U0001F600";
  // The third text has code points on both sides of each change in encoded length; the fourth has
  // surrogates and values above U+10FFFF.
  const std::u32string texts[] = {
      U"",
      U"plain ascii",
      U"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF",
      std::u32string{0xD800, 0xDFFF, 0x110000, 0x7FFFFFFF, 0xFFFFFFFF},
      long_mixed,
  };
  for (const auto& text : texts) {
    // The encoder appends, so what the string already holds must survive.
    std::string out = "prefix";
    mml::append_utf8(out, text);
    EXPECT_EQ(out, "prefix" + mml::utf32_to_utf8(text)) << text.size();
  }
}
