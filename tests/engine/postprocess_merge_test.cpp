// Merging a report's same-name structures and choosing which cells are
// examined for parent columns.
#include "engine/report_postprocess.h"

#include "postprocess_fixtures.h"

#include <gtest/gtest.h>

namespace {

using mml_test::make_chunk;
using mml_test::Row;
using mml_test::Table;

// Runs the structure merge on chunks staged as TSV files and checks what comes back: the merged
// chunks, the TSV files they point to and the lines logged on the way. Each test stages its chunks
// with make_chunk, calls merge, then compares the returned fields or reads the written file back.
// Staged inputs and merged outputs share one folder, so input names must stay clear of the
// merged_0001_ names.
class MergeTest : public ::testing::Test {
 protected:
  // The mode must be a name parse_split_mode recognises, because its result is dereferenced
  // without a check. Leaving out the limit passes nullopt, and the merged rows then stay in one
  // part.
  mml::MergedReport merge(const std::vector<mml::ReportChunk>& chunks, const std::string& mode,
                          std::optional<std::int64_t> limit = std::nullopt) {
    // Tests that merge several times in a loop read the log by position, so it may hold only the
    // latest call's lines.
    log_.clear();
    return mml::merge_report_structures(1, folder_.path(), U"A", chunks, limit, *mml::parse_split_mode(mode),
                                        [this](const std::string& line) { log_.push_back(line); });
  }
  std::filesystem::path file(const std::string& name) const { return folder_.path() / name; }

  mml_test::ScratchFolder folder_{"merge"};
  std::vector<std::string> log_;
};

TEST_F(MergeTest, ChunksMergeOverTheUnionOfTheirColumns) {
  const auto first = make_chunk(file("1.tsv"), U"A", U"table", {U"a", U"b"}, {{U"1", U"2"}}, U"LST A:;");
  const auto second = make_chunk(file("2.tsv"), U"A", U"table", {U"b", U"c"}, {{U"3", U"4"}}, U"LST B:;");
  const mml::MergedReport merged = merge({first, second}, "partial");

  ASSERT_EQ(merged.chunks.size(), 1u);
  const mml::ReportChunk& chunk = merged.chunks[0];
  // The three leading columns appear once, followed by the union in order of first appearance: a,
  // b from the first chunk, then c from the second.
  const Row header{U"文件名", U"基站名称", U"MML指令", U"a", U"b", U"c"};
  EXPECT_EQ(chunk.columns, header);
  EXPECT_EQ(chunk.tsv_path, file("merged_0001_001.tsv"));
  EXPECT_EQ(chunk.sheet_name, U"A");
  EXPECT_EQ(chunk.kind, U"merged");
  EXPECT_EQ(chunk.row_count, 2);
  EXPECT_EQ(chunk.mml_commands, (Row{U"LST A:;", U"LST B:;"}));
  // A column the row's own chunk lacks is filled with an empty cell: c in the first row, a in the
  // second. The shared column b lines up, holding 2 and then 3.
  EXPECT_EQ(mml_test::read_tsv(chunk.tsv_path),
            (Table{header, {U"a.txt", U"NE1", U"LST A:;", U"1", U"2", U""}, {U"a.txt", U"NE1", U"LST B:;", U"", U"3", U"4"}}));
  EXPECT_EQ(log_, std::vector<std::string>{"报表“A”已整合同名结构 2 份，统一输出为 1 个结果表。"});
}

TEST_F(MergeTest, ChunksWithTheSameColumnsKeepEveryCellAsStaged) {
  // Same columns everywhere and nothing to examine: the rows are taken over
  // as staged, including fields that needed quoting.
  const Table cells{{U"a\tb", U"1"}, {U"line1\nline2", U"2"}, {U"q\"q", U""}};
  const auto first = make_chunk(file("1.tsv"), U"A", U"table", {U"x", U"y"}, {cells[0], cells[1]});
  const auto empty = make_chunk(file("2.tsv"), U"A", U"table", {U"x", U"y"}, {});
  // A different kind does not keep a chunk apart: this key-value one joins the two table ones, and
  // the empty chunk between them adds no row.
  const auto last = make_chunk(file("3.tsv"), U"A", U"kv", {U"x", U"y"}, {cells[2]});
  for (const char* mode : {"none", "partial", "all"}) {
    const mml::MergedReport merged = merge({first, empty, last}, mode);
    ASSERT_EQ(merged.chunks.size(), 1u) << mode;
    EXPECT_EQ(merged.chunks[0].row_count, 3) << mode;
    const Table rows = mml_test::read_tsv(merged.chunks[0].tsv_path);
    ASSERT_EQ(rows.size(), 4u) << mode;
    EXPECT_EQ(rows[0], first.columns) << mode;
    // The first three fields of a row are the leading columns, so the staged cells start at offset
    // 3.
    for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(Row(rows[i + 1].begin() + 3, rows[i + 1].end()), cells[i]) << mode;
  }
}

TEST_F(MergeTest, SingleChunkIsRewrittenWithoutALogLine) {
  const auto only = make_chunk(file("1.tsv"), U"A", U"table", {U"x"}, {{U"1"}});
  const mml::MergedReport merged = merge({only}, "partial");
  ASSERT_EQ(merged.chunks.size(), 1u);
  // Even a lone chunk is written to a new merged file instead of being returned under its staged
  // path.
  EXPECT_EQ(merged.chunks[0].tsv_path, file("merged_0001_001.tsv"));
  EXPECT_TRUE(log_.empty());
}

TEST_F(MergeTest, HeadersOnlyGiveNoResultTable) {
  const auto empty = make_chunk(file("1.tsv"), U"A", U"table", {U"x"}, {});
  EXPECT_TRUE(merge({empty}, "all").chunks.empty());
}

TEST_F(MergeTest, RowLimitCutsNumberedParts) {
  // Five rows under a limit of 2 give parts of 2, 2 and 1 rows.
  const auto rows = make_chunk(file("1.tsv"), U"A", U"table", {U"x"}, {{U"1"}, {U"2"}, {U"3"}, {U"4"}, {U"5"}});
  const mml::MergedReport merged = merge({rows}, "none", 2);
  ASSERT_EQ(merged.chunks.size(), 3u);
  const std::u32string names[] = {U"A(1)", U"A(2)", U"A(3)"};
  const std::int64_t counts[] = {2, 2, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(merged.chunks[i].sheet_name, names[i]);
    EXPECT_EQ(merged.chunks[i].row_count, counts[i]);
    // Every part repeats the header, so the files hold 3, 3 and 2 rows when read back.
    EXPECT_EQ(mml_test::read_tsv(merged.chunks[i].tsv_path).size(), static_cast<std::size_t>(counts[i] + 1));
  }
  EXPECT_EQ(merged.chunks[2].tsv_path, file("merged_0001_003.tsv"));
}

TEST_F(MergeTest, SplitModeChoosesTheExaminedStructures) {
  // Each structure kind carries its own switch column holding a pair list, so
  // the parents found tell which chunks were examined.
  const auto table = [&] { return make_chunk(file("t.tsv"), U"A", U"table", {U"表开关"}, {{U"x:1"}}); };
  // Takes a file name so that one case can stage two key-value chunks side by side.
  const auto kv = [&](const char* name) {
    return make_chunk(file(name), U"A", U"kv", {U"键开关"}, {{U"y:1"}});
  };
  const auto block = [&] { return make_chunk(file("b.tsv"), U"A", U"block", {U"块开关"}, {{U"z:1"}}); };

  struct Case {
    const char* name;
    std::string mode;
    std::vector<mml::ReportChunk> chunks;
    mml::ColumnSet parents;
    std::vector<std::string> detection_log;
  };
  // Under "partial" a table chunk confines the examination to tables. Key-value chunks are
  // examined only when nothing else is present, so adding a block chunk leaves no parents at all.
  const Case cases[] = {
      {"partial_table_and_kv_examines_tables", "partial", {table(), kv("k.tsv")}, {U"表开关"}, {}},
      {"partial_kv_only_examines_all", "partial", {kv("k1.tsv"), kv("k2.tsv")}, {U"键开关"},
       {"报表“A”无表结构，已按键值结构识别父列 1 个。"}},
      {"partial_kv_and_block_examines_none", "partial", {kv("k.tsv"), block()}, {}, {}},
      {"all_examines_every_structure", "all", {table(), kv("k.tsv"), block()}, {U"表开关", U"键开关", U"块开关"},
       {"报表“A”已按全部结构识别父列 3 个。"}},
      {"none_examines_nothing", "none", {table(), kv("k.tsv")}, {}, {}},
  };
  for (const Case& c : cases) {
    const mml::MergedReport merged = merge(c.chunks, c.mode);
    EXPECT_EQ(merged.parent_columns, c.parents) << c.name;
    // The merge line comes first; the detection line, if any, follows.
    std::vector<std::string> detection(log_.begin() + (c.chunks.size() >= 2 ? 1 : 0), log_.end());
    // An empty expected list also checks for silence: "partial" with a table finds a parent but
    // logs no detection line.
    EXPECT_EQ(detection, c.detection_log) << c.name;
  }
}

}  // namespace
