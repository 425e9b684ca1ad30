// The sheet row limit and the distinct report structures of the final chunks.
#include "engine/report_postprocess.h"
#include "engine/sheet_row_limit.h"

#include "postprocess_fixtures.h"

#include <gtest/gtest.h>

namespace {

using mml_test::make_chunk;
using mml_test::Row;
using mml_test::Table;

TEST(SheetRowLimit, OversizeChunksAreCutIntoNumberedParts) {
  mml_test::ScratchFolder folder("rowlimit");
  const auto small = make_chunk(folder.path() / "s.tsv", U"S", U"merged", {U"x"}, {{U"1"}, {U"2"}});
  auto big = make_chunk(folder.path() / "b.tsv", U"B", U"merged", {U"x"}, {{U"1"}, {U"2"}, {U"3"}});
  big.sheet_name = U"B(2)";  // parts are always named from the report name

  // sheets and rows run in parallel, one entry for each expected part.
  struct Case {
    std::int64_t limit;
    std::vector<std::u32string> sheets;
    std::vector<std::int64_t> rows;
  };
  // At 3 the big chunk fits exactly and keeps its sheet name B(2). At 2 it is cut, and its parts
  // are numbered from B. Limits of 0 and below act as 1, so both chunks fall into single rows.
  const Case cases[] = {
      {3, {U"S", U"B(2)"}, {2, 3}},
      {2, {U"S", U"B(1)", U"B(2)"}, {2, 2, 1}},
      {0, {U"S(1)", U"S(2)", U"B(1)", U"B(2)", U"B(3)"}, {1, 1, 1, 1, 1}},
      {-5, {U"S(1)", U"S(2)", U"B(1)", U"B(2)", U"B(3)"}, {1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    const auto parts = mml::split_chunks_at_row_limit(folder.path(), {small, big}, c.limit);
    ASSERT_EQ(parts.size(), c.sheets.size()) << "limit " << c.limit;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].sheet_name, c.sheets[i]) << "limit " << c.limit;
      EXPECT_EQ(parts[i].row_count, c.rows[i]) << "limit " << c.limit;
      // Parts are read back inside the loop, since the next limit may write to the same file
      // names.
      const Table rows = mml_test::read_tsv(parts[i].tsv_path);
      EXPECT_EQ(rows.front(), parts[i].columns);
      // The header is written to each part but is not included in row_count.
      EXPECT_EQ(rows.size(), static_cast<std::size_t>(c.rows[i] + 1));
    }
  }
  // Named by the chunk's position in the list, whether or not earlier chunks were split.
  const auto parts = mml::split_chunks_at_row_limit(folder.path(), {small, big}, 2);
  // A chunk within the limit is passed on with its own file, not copied.
  EXPECT_EQ(parts[0].tsv_path, small.tsv_path);
  // 0002 is the place of the big chunk in the list, although it is the first one cut.
  EXPECT_EQ(parts[1].tsv_path, folder.path() / "xlsx_row_limit" / "xlsx_0002_001.tsv");
  EXPECT_EQ(parts[2].tsv_path, folder.path() / "xlsx_row_limit" / "xlsx_0002_002.tsv");
  // Index 1 is the first row after the header and index 3 the first cell after the three fixed
  // columns. With two rows in the part before, this part begins at "3".
  EXPECT_EQ(mml_test::read_tsv(parts[2].tsv_path)[1][3], U"3");
  EXPECT_EQ(mml_test::read_tsv(big.tsv_path).size(), 4u) << "the source is left as it was";
}

TEST(SheetRowLimit, RowsWithQuotedLineEndsStayWholeAcrossBlocks) {
  mml_test::ScratchFolder folder("rowlimit_quoted");
  // The long cell reaches past the reader's first block; its line ends and
  // doubled quotes must not end the row.
  const std::u32string long_cell = std::u32string(1500000, U'x') + U"\n\"end\"";
  // Every row has its own trap: a line end with quotes, the long cell, and a plain row that shows
  // whether reading is still in step.
  const Table cells{{U"a\nb", U"\"q\""}, {long_cell, U"2"}, {U"c", U"3"}};
  const auto chunk = make_chunk(folder.path() / "q.tsv", U"Q", U"merged", {U"x", U"y"}, cells);
  const auto parts = mml::split_chunks_at_row_limit(folder.path(), {chunk}, 1);
  ASSERT_EQ(parts.size(), 3u);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Table rows = mml_test::read_tsv(parts[i].tsv_path);
    // Header and one row; a row broken at an inner line end would change this number.
    ASSERT_EQ(rows.size(), 2u) << i;
    EXPECT_EQ(rows[0], chunk.columns);
    // Skips the three fixed columns and compares the cells as they were before quoting.
    EXPECT_EQ(Row(rows[1].begin() + 3, rows[1].end()), cells[i]) << i;
  }
}

TEST(CollectReportSchemas, DistinctStructuresInFirstAppearanceOrder) {
  // The file path stays empty because only names, columns and commands matter here.
  mml::ReportChunk a{U"A", U"A", {U"x"}, {U"C1", U"C2"}, {}, 1, U"merged"};
  mml::ReportChunk a_again{U"A", U"A(2)", {U"x"}, {U"C2"}, {}, 1, U"merged"};
  mml::ReportChunk a_other{U"A", U"A", {U"x", U"y"}, {U"C1"}, {}, 1, U"merged"};
  mml::ReportChunk no_commands{U"B", U"B", {U"x"}, {}, {}, 1, U"merged"};
  // The result has one entry for each new pairing of command and columns. a gives C1 and C2,
  // a_again repeats C2 with the same columns, and no_commands gives nothing. a_other brings C1
  // again but with columns x and y, which makes the third entry.
  const auto schemas = mml::collect_report_schemas({a, a_again, no_commands, a_other});
  ASSERT_EQ(schemas.size(), 3u);
  EXPECT_EQ(schemas[0].command, U"C1");
  EXPECT_EQ(schemas[1].command, U"C2");
  EXPECT_EQ(schemas[2].columns, (Row{U"x", U"y"}));
}

}  // namespace
