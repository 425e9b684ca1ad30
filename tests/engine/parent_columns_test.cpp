// Parent columns: pair lists, the parent test and child-column expansion.
#include "engine/parent_columns.h"

#include "postprocess_fixtures.h"

#include <gtest/gtest.h>

namespace {

using mml::PairList;
using mml_test::Row;
using mml_test::Table;
using mml_test::make_chunk;

// Checks the parent-column steps from a single cell up to whole files. The first tests cover how a
// cell splits into name and value pairs, and when a column counts as a parent. The later ones
// stage small tables on disk, pass them with a fixed parent set to the expansion, and read the
// written files back. They check that children are gathered over a report's chunks, and that the
// parent column goes only when no plain value would be lost with it.
TEST(ParentColumns, ParsePairList) {
  struct Case {
    std::u32string cell;
    PairList pairs;
  };
  // One bad piece rejects the whole cell: "a:1&b" gives no pairs, not just a. A value may be empty
  // but a name may not. The first ASCII colon splits a piece, so "a:1:2" gives the value "1:2",
  // and in "a：b:c" the earlier full-width colon stays part of the name.
  const Case cases[] = {
      {U"a:1&b:2", {{U"a", U"1"}, {U"b", U"2"}}},
      {U"a：1＆b：2", {{U"a", U"1"}, {U"b", U"2"}}},
      {U" a : 1 ", {{U"a", U"1"}}},
      {U"a:", {{U"a", U""}}},
      {U"a:1:2", {{U"a", U"1:2"}}},
      {U"a：b:c", {{U"a：b", U"c"}}},
      {U"a:1&", {}},
      {U"&a:1", {}},
      {U"a:1&&b:2", {}},
      {U"a:1&b", {}},
      {U":1", {}},
      {U"", {}},
      {U"on", {}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(mml::parse_pair_list(cases[i].cell), cases[i].pairs) << "case " << i;
    // The cached form must agree with the plain one, also for cells that yield no pairs.
    EXPECT_EQ(mml::parse_pair_list_cached(cases[i].cell), cases[i].pairs) << "case " << i;
  }
}

TEST(ParentColumns, ParentTestNeedsSwitchNameAndPairCell) {
  struct Case {
    std::u32string column;
    std::u32string cell;
    bool parent;
  };
  // Both conditions must hold. Spaces around the name do no harm, but a space inside 开关 breaks the
  // match, and a switch name over a plain cell is not enough.
  const Case cases[] = {
      {U"功能开关", U"a:1", true},
      {U" 功能开关 ", U"a:1&b:0", true},
      {U"功能开关", U"plain text", false},
      {U"功能", U"a:1", false},
      {U"开 关", U"a:1", false},
  };
  for (const Case& c : cases) {
    // Twice: the second answer comes from the cache and must agree.
    EXPECT_EQ(mml::is_parent_column(c.column, c.cell), c.parent);
    EXPECT_EQ(mml::is_parent_column(c.column, c.cell), c.parent);
  }
}

// The parent set is given here outright, so these tests do not depend on how parents are detected.
class ExpandTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, and the folder name holds the test's name, so
  // the expanded_0001.tsv of one test is never seen by another.
  mml_test::ScratchFolder folder_{"expand"};
  const mml::ColumnSet parents_{U"功能开关"};
};

TEST_F(ExpandTest, ChildColumnsReplaceAParentOfPairListsOnly) {
  // The four rows are an ASCII pair list, a full-width one, an empty parent cell, and a row that
  // ends before 名称 and names A twice.
  const auto chunk = mml_test::make_chunk(folder_.path() / "m.tsv", U"R", U"merged", {U"功能开关", U"名称"},
                                {{U"A:1&B:0", U"x"}, {U"B：1＆C：2", U"y"}, {U"", U"z"}, {U"A:1&A:2"}});
  const mml::ParentExpansion result = mml::expand_report_parent_columns(folder_.path(), {chunk}, parents_);

  // A, B and C are counted once each, although B occurs in two rows and A in two.
  ASSERT_EQ(result.child_count, 3u);
  ASSERT_EQ(result.chunks.size(), 1u);
  const mml::ReportChunk& out = result.chunks[0];
  // The parent is gone, the other columns keep their order, and the children follow at the end,
  // named parent&child.
  const Row header{U"文件名", U"基站名称", U"MML指令", U"名称", U"功能开关&A", U"功能开关&B", U"功能开关&C"};
  EXPECT_EQ(out.columns, header);
  EXPECT_EQ(out.tsv_path, folder_.path() / "expanded_0001.tsv");
  EXPECT_EQ(out.row_count, 4);
  EXPECT_EQ(out.sheet_name, U"R");
  const Table rows = mml_test::read_tsv(out.tsv_path);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], header);
  // The first three cells are the leading columns, so the comparison starts after them. C is not
  // in this row's list and stays empty, while B keeps its "0".
  EXPECT_EQ(Row(rows[1].begin() + 3, rows[1].end()), (Row{U"x", U"1", U"0", U""}));
  EXPECT_EQ(Row(rows[2].begin() + 3, rows[2].end()), (Row{U"y", U"", U"1", U"2"}));
  // An empty parent cell is no plain value: it does not keep the parent column, and its children
  // are empty.
  EXPECT_EQ(Row(rows[3].begin() + 3, rows[3].end()), (Row{U"z", U"", U"", U""}));
  // A short row: the missing name cell stays empty; a repeated child keeps its last value.
  EXPECT_EQ(Row(rows[4].begin() + 3, rows[4].end()), (Row{U"", U"2", U"", U""}));
}

TEST_F(ExpandTest, PlainValuesKeepTheParentColumnInPlace) {
  // "on" is no pair list: dropping the column would lose it.
  const auto chunk = mml_test::make_chunk(folder_.path() / "m.tsv", U"R", U"merged", {U"功能开关", U"名称"},
                                {{U"A:1", U"x"}, {U"on", U"y"}});
  const mml::ParentExpansion result = mml::expand_report_parent_columns(folder_.path(), {chunk}, parents_);

  ASSERT_EQ(result.child_count, 1u);
  const Table rows = mml_test::read_tsv(result.chunks[0].tsv_path);
  EXPECT_EQ(rows[0], (Row{U"文件名", U"基站名称", U"MML指令", U"功能开关", U"名称", U"功能开关&A"}));
  // A kept parent still holds its full pair list, so the value 1 stands both there and in the
  // child column.
  EXPECT_EQ(Row(rows[1].begin() + 3, rows[1].end()), (Row{U"A:1", U"x", U"1"}));
  EXPECT_EQ(Row(rows[2].begin() + 3, rows[2].end()), (Row{U"on", U"y", U""}));
}

TEST_F(ExpandTest, PlainValuesInAnUnexaminedChunkAlsoKeepTheParent) {
  // The table chunk made the column a parent; the key-value chunk of the same
  // report was never examined but is expanded all the same.
  const auto table = mml_test::make_chunk(folder_.path() / "t.tsv", U"R", U"merged", {U"功能开关"}, {{U"A:1"}});
  const auto kv = mml_test::make_chunk(folder_.path() / "k.tsv", U"R", U"merged", {U"功能开关", U"备注"}, {{U"关闭", U"n"}});
  const mml::ParentExpansion result = mml::expand_report_parent_columns(folder_.path(), {table, kv}, parents_);

  ASSERT_EQ(result.chunks.size(), 2u);
  // Both chunks get one header, the union of their columns. The plain 关闭 in the second chunk keeps
  // the parent in the first one too, whose own cells are all pair lists.
  const Row header{U"文件名", U"基站名称", U"MML指令", U"功能开关", U"备注", U"功能开关&A"};
  EXPECT_EQ(result.chunks[0].columns, header);
  EXPECT_EQ(result.chunks[1].columns, header);
  // Output files are numbered by the chunk's place in the report, so the second chunk writes
  // expanded_0002.tsv.
  EXPECT_EQ(result.chunks[1].tsv_path, folder_.path() / "expanded_0002.tsv");
  const Table first = mml_test::read_tsv(result.chunks[0].tsv_path);
  const Table second = mml_test::read_tsv(result.chunks[1].tsv_path);
  // The first chunk has no 备注 column, so its cell there is empty rather than shifting the child's
  // value to the left.
  EXPECT_EQ(Row(first[1].begin() + 3, first[1].end()), (Row{U"A:1", U"", U"1"}));
  EXPECT_EQ(Row(second[1].begin() + 3, second[1].end()), (Row{U"关闭", U"n", U""}));
}

TEST_F(ExpandTest, AChildNamedLikeAnExistingColumnTakesASuffix) {
  // The report already has a column "功能开关&A"; the child of the same name
  // must not overwrite its values.
  const auto chunk = mml_test::make_chunk(folder_.path() / "c.tsv", U"R", U"merged", {U"功能开关", U"功能开关&A"},
                                {{U"A:1&B:2", U"own"}});
  const mml::ParentExpansion result = mml::expand_report_parent_columns(folder_.path(), {chunk}, parents_);

  ASSERT_EQ(result.child_count, 2u);
  const Table rows = mml_test::read_tsv(result.chunks[0].tsv_path);
  // The existing column keeps its name and its value "own"; the child A moves to the suffix _2,
  // and B, which clashes with nothing, gets none.
  EXPECT_EQ(rows[0], (Row{U"文件名", U"基站名称", U"MML指令", U"功能开关&A", U"功能开关&A_2", U"功能开关&B"}));
  EXPECT_EQ(Row(rows[1].begin() + 3, rows[1].end()), (Row{U"own", U"1", U"2"}));
}

TEST_F(ExpandTest, ChildrenAreTheUnionOverAllChunks) {
  const auto one = mml_test::make_chunk(folder_.path() / "1.tsv", U"R", U"merged", {U"功能开关"}, {{U"A:1"}});
  const auto two = mml_test::make_chunk(folder_.path() / "2.tsv", U"R", U"merged", {U"功能开关"}, {{U"B:2"}});
  const mml::ParentExpansion result = mml::expand_report_parent_columns(folder_.path(), {one, two}, parents_);

  const Row header{U"文件名", U"基站名称", U"MML指令", U"功能开关&A", U"功能开关&B"};
  // Whole tables are compared here, so the leading cells must come through unchanged as well. Each
  // chunk leaves the child that it lacks empty.
  EXPECT_EQ(mml_test::read_tsv(folder_.path() / "expanded_0001.tsv"), (Table{header, {U"a.txt", U"NE1", U"LST X:;", U"1", U""}}));
  EXPECT_EQ(mml_test::read_tsv(folder_.path() / "expanded_0002.tsv"), (Table{header, {U"a.txt", U"NE1", U"LST X:;", U"", U"2"}}));
}

TEST_F(ExpandTest, ParentWithoutAnyPairListLeavesTheReportUnchanged) {
  const auto chunk = mml_test::make_chunk(folder_.path() / "m.tsv", U"R", U"merged", {U"功能开关"}, {{U"on"}, {U"off"}});
  const mml::ParentExpansion result = mml::expand_report_parent_columns(folder_.path(), {chunk}, parents_);
  EXPECT_EQ(result.child_count, 0u);
  // With no child to add, the chunk still points at its staged file and no expanded copy is
  // written.
  EXPECT_EQ(result.chunks[0].tsv_path, chunk.tsv_path);
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "expanded_0001.tsv"));
}

}  // namespace
