// Report accumulators: which sections share a spill file, part splitting,
// row layout and capped name lists.
#include <gtest/gtest.h>

#include "engine/report_accumulator.h"
#include "engine_test_support.h"

using namespace mml_test;

namespace {

// Row i holds the same text in each of its columns, "v" and one digit, so row 1 of a two-column
// section is v1, v1. The digit is U'0' + i, which stays a digit only for rows 0 to 9.
mml::ParsedSection section(const std::string& kind, const std::vector<std::u32string>& columns, int rows) {
  mml::ParsedSection s;
  s.kind = u32(kind);
  s.columns = columns;
  for (int i = 0; i < rows; ++i) s.rows.push_back(std::vector<std::u32string>(columns.size(), U"v" + std::u32string(1, U'0' + i)));
  return s;
}

// Runs sections through the accumulators in the order given and returns the finished chunks in
// list order. The chunks only name files under dir, so the caller's TempDir has to outlive any
// reading of them.
std::vector<mml::ReportChunk> stage(const TempDir& dir,
                                    const std::vector<std::pair<std::u32string, mml::ParsedSection>>& sections,
                                    std::optional<std::int64_t> limit, mml::ReportKindMap& kinds) {
  mml::SpillWriterPool spill_writers(dir / "capture.txt");
  mml::ReportAccumulatorList list;
  for (const auto& [title, s] : sections) {
    // The reference is used only inside this pass of the loop; the next call may add an entry to
    // the list.
    auto& acc = mml::find_or_create_report_accumulator(list, spill_writers, dir.path(), title, s, limit, kinds);
    acc.add_command(U"CMD");
    for (const auto& cells : s.rows) acc.add_row(mml::build_report_row(s.columns, U"f.txt", U"E", U"CMD", cells));
  }
  std::vector<mml::ReportChunk> chunks;
  for (auto& entry : list) {
    for (auto& c : entry.accumulator->finish()) chunks.push_back(std::move(c));
  }
  return chunks;
}

}  // namespace

TEST(ReportAccumulator, SectionsShareAFileOnlyForTheSameTitleAndColumns) {
  TempDir dir;
  mml::ReportKindMap kinds;
  // The fourth section matches the first in title and columns and differs only in kind, so it adds
  // to the first file. The second differs in a column and the third in title, so each gets a file
  // of its own.
  const auto chunks = stage(dir,
                            {{U"A", section("table", {U"x", U"y"}, 1)},
                             {U"A", section("table", {U"x", U"z"}, 1)},
                             {U"B", section("table", {U"x", U"y"}, 1)},
                             {U"A", section("kv", {U"x", U"y"}, 2)}},
                            std::nullopt, kinds);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].tsv_path.filename(), "report_0001_001.tsv");
  EXPECT_EQ(chunks[1].tsv_path.filename(), "report_0002_001.tsv");
  EXPECT_EQ(chunks[2].tsv_path.filename(), "report_0003_001.tsv");
  EXPECT_EQ(u8(chunks[0].report_name), "A");
  EXPECT_EQ(u8(chunks[1].report_name), "A");
  EXPECT_EQ(u8(chunks[2].report_name), "B");
  // One row from the first section and two from the fourth.
  EXPECT_EQ(chunks[0].row_count, 3);
  EXPECT_EQ(u8(chunks[0].kind), "table");  // the kv section joined the table's accumulator
  // The kind is recorded per title, and the later kv section under A does not replace it.
  EXPECT_EQ(u8(kinds[U"A"]), "table");
  EXPECT_EQ(u8(chunks[0].sheet_name), "A");
  EXPECT_EQ(u8(chunks[0].columns), (std::vector<std::string>{"文件名", "基站名称", "MML指令", "x", "y"}));
  // One header for the shared file, then the rows in arrival order: v0 of the first section, v0
  // and v1 of the fourth.
  EXPECT_EQ(read_bytes(chunks[0].tsv_path),
            "文件名\t基站名称\tMML指令\tx\ty\n"
            "f.txt\tE\tCMD\tv0\tv0\n"
            "f.txt\tE\tCMD\tv0\tv0\n"
            "f.txt\tE\tCMD\tv1\tv1\n");
}

TEST(ReportAccumulator, PartRowLimitCutsNumberedParts) {
  TempDir dir;
  mml::ReportKindMap kinds;
  // Five rows at two per part give parts of 2, 2 and 1 rows.
  const auto chunks = stage(dir, {{U"T", section("table", {U"c"}, 5)}}, 2, kinds);
  ASSERT_EQ(chunks.size(), 3u);
  const std::int64_t counts[] = {2, 2, 1};
  for (int i = 0; i < 3; ++i) {
    // Numbers start at (1), and even the first part carries one; a report that was not cut keeps
    // its bare title.
    EXPECT_EQ(u8(chunks[i].sheet_name), "T(" + std::to_string(i + 1) + ")");
    EXPECT_EQ(chunks[i].row_count, counts[i]);
    EXPECT_EQ(chunks[i].tsv_path.filename(), "report_0001_00" + std::to_string(i + 1) + ".tsv");
    // rfind with position 0 matches only at the start of the file, so this checks that each part
    // repeats the header.
    EXPECT_EQ(read_bytes(chunks[i].tsv_path).rfind("文件名\t基站名称\tMML指令\tc\n", 0), 0u);
  }
}

TEST(ReportAccumulator, RowLayout) {
  const std::vector<std::u32string> cols = {U"a", U"b"};
  // A row with too few cells is filled up with empty ones to the column count.
  EXPECT_EQ(mml::build_report_row(cols, U"f", U"e", U"c", {U"1"}),
            (std::vector<std::u32string>{U"f", U"e", U"c", U"1", U""}));
  // Surplus cells are joined into the last column with single spaces. The empty third cell still
  // takes part: "2", "" and "4" give "2  4" with two spaces.
  EXPECT_EQ(mml::build_report_row(cols, U"f", U"e", U"c", {U"1", U"2", U"", U"4"}),
            (std::vector<std::u32string>{U"f", U"e", U"c", U"1", U"2  4"}));
}

TEST(ReportAccumulator, CappedNameLists) {
  std::vector<std::u32string> list;
  std::unordered_set<std::u32string, mml::U32TextHash> seen;
  const std::u32string long_a = std::u32string(120, U'名') + U"a" + std::u32string(29, U'x');
  const std::u32string long_b = std::u32string(120, U'名') + U"b";
  // A name of spaces alone takes no place; otherwise the cap of 3 would be reached before x.
  mml::add_unique_capped(list, seen, U"   ", 3);
  mml::add_unique_capped(list, seen, long_a, 3);
  mml::add_unique_capped(list, seen, long_b, 3);  // differs after 120: listed again, cut equal
  // Trimmed to "x", this takes the third and last place.
  mml::add_unique_capped(list, seen, U" x ", 3);
  mml::add_unique_capped(list, seen, U"y", 3);    // list full
  mml::add_unique_capped(list, seen, U"x", 3);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], std::u32string(120, U'名'));
  EXPECT_EQ(list[1], list[0]);
  EXPECT_EQ(list[2], U"x");
  // A name refused because the list is full is not marked as seen either.
  EXPECT_EQ(seen.count(U"y"), 0u);
}
