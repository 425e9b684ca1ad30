// Naming rules: CSV file names, worksheet names, unique numbering, SQL names.
#include "writers/output_names.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/encoding.h"

namespace mml {
namespace {

// Checks how arbitrary text becomes a CSV file name, a worksheet name or an SQL identifier, and
// how repeats are numbered against a set of used names. make_unique_name and make_unique_sql_name
// record their result in that set themselves, while for xlsx_sheet_name the caller inserts the
// sheet_name_key of the result. Hints belong to one such set and are passed along with it from
// call to call. Many comparisons go through UTF-8 so that a failure prints readable text.
std::string s8(const std::u32string& s) { return utf32_to_utf8(s); }

TEST(CsvFileName, SanitisesInOrder) {
  struct Case {
    const char* name;
    std::u32string input;
    std::u32string expected;
  };
  // The order of the steps shows at the end of a name: "a b.. " loses its blank and then its dots,
  // but "ab ." loses only the dot, and the blank this uncovers stays. A run of invalid characters
  // gives one underscore. A tab counts as a control character, not as a blank.
  const std::vector<Case> cases = {
      {"slashes_collapse_to_one_underscore", U"///", U"_"},
      {"slashes_between_blanks", U"/ / /", U"_ _ _"},
      {"trailing_blanks_then_dots", U"a b.. ", U"a b"},
      {"blank_before_dot_kept", U"ab .", U"ab "},
      {"ideographic_space_run_to_one_blank", U"a\u3000\u3000b", U"a b"},
      {"tab_is_control_becomes_underscore", U"a\tb", U"a_b"},
      {"invalid_characters", U"a\"*:<>?\\|b", U"a_b"},
      {"empty_gives_sheet", U"", U"sheet"},
      {"only_dots_gives_sheet", U"...", U"sheet"},
      {"non_ascii_kept", U"基站 表", U"基站 表"},
  };
  for (const Case& c : cases) EXPECT_EQ(s8(sanitize_csv_file_name(c.input)), s8(c.expected)) << c.name;
}

TEST(CsvFileName, CutTo120Characters) {
  EXPECT_EQ(sanitize_csv_file_name(std::u32string(130, U'a')), std::u32string(120, U'a'));
}

TEST(CsvFileName, ChineseNameFitsFileNameBytesWithSuffix) {
  // 120 Chinese characters take 360 bytes in UTF-8; Linux allows 255 per name.
  const std::u32string name = sanitize_csv_file_name(std::u32string(130, U'表'));
  std::unordered_set<std::u32string> used;
  // Registers the name, so that the next call has to return the longer numbered form.
  make_unique_name(name, used);
  const std::u32string second = make_unique_name(name, used);
  EXPECT_LE(s8(second).size() + 4, 255u);
  // Each of these characters takes three bytes, so a cut inside one would change the remainder.
  // For example, 80 characters plus "_2" make 242 bytes, and 242 % 3 is 2.
  EXPECT_EQ(s8(second).size() % 3, 2u);  // whole characters plus "_2"
  EXPECT_LT(name.size(), 120u);
}

TEST(UniqueName, NumbersRepeatsExactly) {
  std::unordered_set<std::u32string> used;
  std::vector<std::u32string> got;
  for (const char32_t* base : {U"A", U"A", U"A", U"", U"", U"Report", U"report"}) {
    got.push_back(make_unique_name(base, used));
  }
  // Matching is case-sensitive here, so Report and report both stay as they are. An empty base is
  // numbered as "sheet".
  EXPECT_EQ(got, (std::vector<std::u32string>{U"A", U"A_2", U"A_3", U"sheet", U"sheet_2", U"Report", U"report"}));
  std::unordered_set<std::u32string> used2;
  make_unique_name(U"A", used2);
  make_unique_name(U"A", used2);
  // The second A already took A_2. A taken base gets its number appended whole, even when it ends
  // in a number itself.
  EXPECT_EQ(make_unique_name(U"A_2", used2), U"A_2_2");
}

// Kept hints only skip numbers known to be taken: a run of repeats mixed with
// bases that are themselves numbered names, case variants and long shared
// prefixes names everything exactly as numbering from 2 every time would.
TEST(UniqueName, HintsGiveTheSameNamesAsNumberingFromTwo) {
  const std::u32string prefix(130, U'p');
  std::vector<std::u32string> bases;
  for (int i = 0; i < 150; ++i) {
    bases.push_back(prefix);
    bases.push_back(U"A");
    // At i = 0 this takes A_3 early, so the next plain A becomes A_2 and the one after it has to
    // skip to A_4. A hint therefore cannot replace the look into the set.
    if (i % 7 == 0) bases.push_back(U"A_" + utf8_to_utf32(std::to_string(i + 3)));
    if (i % 5 == 0) bases.push_back(U"a");
    if (i % 11 == 0) bases.push_back(prefix + U"_" + utf8_to_utf32(std::to_string(i + 40)));
  }
  // Each naming function has its own pair of sets, one numbered with kept hints and one without.
  // Both sets of a pair must receive the same names, or later comparisons would start from
  // different states.
  std::unordered_set<std::u32string> plain_used, hinted_used, plain_sheets, hinted_sheets, plain_sql, hinted_sql;
  NameNumberHints name_hints, sheet_hints, sql_hints;
  for (const std::u32string& base : bases) {
    EXPECT_EQ(s8(make_unique_name(base, hinted_used, name_hints)), s8(make_unique_name(base, plain_used)));
    const std::u32string sheet = xlsx_sheet_name(base, hinted_sheets, sheet_hints);
    EXPECT_EQ(s8(sheet), s8(xlsx_sheet_name(base, plain_sheets)));
    hinted_sheets.insert(sheet_name_key(sheet));
    plain_sheets.insert(sheet_name_key(sheet));
    // This function takes hints in every call here, so an empty object per call stands for
    // numbering from 2.
    NameNumberHints fresh;
    EXPECT_EQ(s8(make_unique_sql_name(base, hinted_sql, U"sheet", true, sql_hints)),
              s8(make_unique_sql_name(base, plain_sql, U"sheet", true, fresh)));
  }
}

std::vector<std::u32string> sheet_names(const std::vector<std::u32string>& inputs) {
  std::unordered_set<std::u32string> used;
  std::vector<std::u32string> out;
  for (const auto& input : inputs) {
    std::u32string name = xlsx_sheet_name(input, used);
    // Stores the key rather than the name, which is what makes later names collide regardless of
    // case.
    used.insert(sheet_name_key(name));
    out.push_back(name);
  }
  return out;
}

TEST(SheetName, Rules) {
  struct Case {
    const char* name;
    std::vector<std::u32string> inputs;
    std::vector<std::u32string> expected;
  };
  const std::u32string n31(31, U'x');
  // A repeated 31-character name is shortened to 28 before "_2" is added. Illegal characters go
  // before the cut, so all 31 z survive. An apostrophe left last by the cut is trimmed, giving 30
  // characters, while a blank there stays as the 31st. Of the astral characters 15 fit, taking 30
  // units; a 16th would need 32. History is numbered even on first use.
  const std::vector<Case> cases = {
      {"slash_replaced", {U"Q1/Q2"}, {U"Q1_Q2"}},
      {"brackets_and_others", {U"a[b]c*d?e:f\\g"}, {U"a_b_c_d_e_f_g"}},
      {"cut_to_31", {std::u32string(40, U'y')}, {std::u32string(31, U'y')}},
      {"repeat_of_31_chars", {n31, n31}, {n31, std::u32string(28, U'x') + U"_2"}},
      {"empty_and_blank", {U"", U"   "}, {U"Sheet", U"Sheet_2"}},
      {"case_insensitive_unique", {U"Report", U"REPORT", U"report"}, {U"Report", U"REPORT_2", U"report_3"}},
      {"apostrophes_trimmed_at_ends", {U"'abc'", U" ' x ' "}, {U"abc", U"x"}},
      {"inner_apostrophe_kept", {U"it's"}, {U"it's"}},
      {"only_apostrophes", {U"'''"}, {U"Sheet"}},
      {"history_reserved", {U"History", U"history"}, {U"History_2", U"history_3"}},
      {"xml_illegal_dropped_before_cut",
       {std::u32string(U"\x01\uFFFE") + std::u32string(31, U'z') + U"\x02"},
       {std::u32string(31, U'z')}},
      {"control_chars_dropped", {U"a\tb\nc"}, {U"abc"}},
      {"cut_leaving_apostrophe_at_end", {std::u32string(30, U'k') + U"'tail"}, {std::u32string(30, U'k')}},
      {"cut_leaving_blank_at_end_kept", {std::u32string(30, U'k') + U" tail"}, {std::u32string(30, U'k') + U" "}},
      // Excel limits names in UTF-16 units: 20 astral characters take 40.
      {"astral_counted_in_utf16_units", {std::u32string(20, U'\U0001F600')}, {std::u32string(15, U'\U0001F600')}},
  };
  for (const Case& c : cases) EXPECT_EQ(sheet_names(c.inputs), c.expected) << c.name;
}

TEST(SheetName, ManyRepeatsStayUniqueAndShort) {
  // Enough repeats to reach four-digit suffixes, which leave less room for the base within 31
  // characters.
  std::vector<std::u32string> inputs(1200, std::u32string(31, U'q'));
  const auto names = sheet_names(inputs);
  std::unordered_set<std::u32string> seen;
  for (const auto& name : names) {
    EXPECT_LE(name.size(), 31u);
    // insert reports false for a key already seen, so names differing only in case would fail too.
    EXPECT_TRUE(seen.insert(sheet_name_key(name)).second) << s8(name);
  }
}

TEST(SqlName, UniqueIgnoringAsciiCaseAndAvoidsReservedPrefix) {
  std::unordered_set<std::u32string> tables;
  NameNumberHints table_hints;
  std::vector<std::u32string> got;
  for (const char32_t* base : {U"Report", U"REPORT", U"", U"", U"sqlite_master", U"Ärger", U"ärger"}) {
    // The flag makes the function put an underscore before a reserved sqlite_ name. It is true for
    // tables and false for the columns below, where sqlite_x stays unchanged.
    got.push_back(make_unique_sql_name(base, tables, U"sheet", true, table_hints));
  }
  // SQLite folds only ASCII letters, so Ä and ä are different names to it.
  EXPECT_EQ(got, (std::vector<std::u32string>{U"Report", U"REPORT_2", U"sheet", U"sheet_2", U"_sqlite_master",
                                              U"Ärger", U"ärger"}));
  std::unordered_set<std::u32string> columns;
  NameNumberHints column_hints;
  EXPECT_EQ(make_unique_sql_name(U"sqlite_x", columns, U"", false, column_hints), U"sqlite_x");
  EXPECT_EQ(make_unique_sql_name(U"A", columns, U"", false, column_hints), U"A");
  EXPECT_EQ(make_unique_sql_name(U"a", columns, U"", false, column_hints), U"a_2");
}

TEST(SqlName, QuotesIdentifier) {
  // A quote inside the name is doubled; otherwise it would end the identifier early. The result is
  // UTF-8 and includes the outer quotes.
  EXPECT_EQ(quote_sql_identifier(U"a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quote_sql_identifier(U""), "\"\"");
  EXPECT_EQ(quote_sql_identifier(U"表"), "\"表\"");
}

}  // namespace
}  // namespace mml
