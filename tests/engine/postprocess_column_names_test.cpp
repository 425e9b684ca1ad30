// Repeated column names of one section are made unique before staging.
#include "engine/column_names.h"

#include <gtest/gtest.h>

namespace {

using Columns = std::vector<std::u32string>;

// Runs name lists through the renaming and compares whole results, so order and untouched names
// count too. A suffix is skipped when another column holds it, even a later one: X, X, X_2 becomes
// X, X_3, X_2. The three leading names count as taken from the start, so a section's own 文件名
// becomes 文件名_2.
TEST(ColumnNames, RepeatsGetTheFirstFreeSuffix) {
  struct Case {
    const char* name;
    Columns in;
    Columns out;
  };
  const Case cases[] = {
      {"distinct_unchanged", {U"A", U"B"}, {U"A", U"B"}},
      {"second_repeat", {U"X", U"Y", U"X"}, {U"X", U"Y", U"X_2"}},
      {"third_repeat", {U"X", U"X", U"X"}, {U"X", U"X_2", U"X_3"}},
      {"suffix_held_earlier", {U"X", U"X_2", U"X"}, {U"X", U"X_2", U"X_3"}},
      {"suffix_held_later", {U"X", U"X", U"X_2"}, {U"X", U"X_3", U"X_2"}},
      {"repeats_after_a_held_suffix", {U"X", U"X", U"X_2", U"X", U"Y", U"X"}, {U"X", U"X_3", U"X_2", U"X_4", U"Y", U"X_5"}},
      {"leading_names", {U"文件名", U"基站名称", U"MML指令"}, {U"文件名_2", U"基站名称_2", U"MML指令_2"}},
      {"empty_names", {U"", U""}, {U"", U"_2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(mml::make_unique_column_names(c.in), c.out) << c.name;
}

}  // namespace
