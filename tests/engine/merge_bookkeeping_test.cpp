// What the merge keeps of many captures' chunks: one header list per
// distinct header, each report's chunks once, and a clean-up that finds the
// files still used through a set rather than chunk by chunk.
#include "engine/parent_columns.h"
#include "engine/report_postprocess.h"
#include "engine/shared_text_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Feeds hand-made chunks and name lists to the merge's bookkeeping and checks what comes back. The
// helpers fill in just a report name and a path, and no file is created, so the clean-up tests
// compare an earlier chunk list with a later one by path alone. The grouping and header-list tests
// pass several captures' data to one object, because what they check is the state it keeps between
// calls.
mml::ReportChunk chunk_at(const fs::path& path, const std::u32string& report = U"A") {
  mml::ReportChunk chunk;
  chunk.report_name = report;
  chunk.tsv_path = path;
  return chunk;
}

std::vector<mml::ReportChunk> chunks_at(const std::vector<std::string>& paths) {
  std::vector<mml::ReportChunk> chunks;
  for (const std::string& path : paths) chunks.push_back(chunk_at(path));
  return chunks;
}

// A file counts as replaced when its path is in the earlier list and not in the later one;
// position plays no part, as the swapped m1 and m2 show.
TEST(MergeCleanUp, RemovesOnlyTheFilesNoLaterChunkReads) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::vector<std::string> replaced;
  };
  const std::vector<Case> cases = {
      {"merged into a new file", {"s/a.tsv", "s/b.tsv"}, {"p/m.tsv"}, {"s/a.tsv", "s/b.tsv"}},
      {"nothing expanded: every file stays", {"p/m1.tsv", "p/m2.tsv"}, {"p/m2.tsv", "p/m1.tsv"}, {}},
      {"one of two kept", {"p/m1.tsv", "p/m2.tsv"}, {"p/m2.tsv", "p/e1.tsv"}, {"p/m1.tsv"}},
      {"the same file spelt otherwise", {"p/./m.tsv", "p//n.tsv"}, {"p/m.tsv", "p/n.tsv"}, {}},
      {"nothing before", {}, {"p/m.tsv"}, {}},
  };
  for (const Case& c : cases) {
    // Compared as a vector, so the replaced files must also come in the order of the earlier list.
    std::vector<fs::path> expected(c.replaced.begin(), c.replaced.end());
    EXPECT_EQ(mml::replaced_files(chunks_at(c.before), chunks_at(c.after)), expected) << c.name;
  }
}

// A report of one chunk per capture, every chunk kept: compared chunk by
// chunk this is 4 * 10^8 path comparisons, through a set 4 * 10^4 look-ups.
TEST(MergeCleanUp, AReportOfAChunkPerCaptureIsLookedUpOncePerChunk) {
  std::vector<std::string> paths;
  for (int i = 0; i < 20000; ++i) paths.push_back("s/file_" + std::to_string(i) + "_report_0001_001.tsv");
  // With an even count no path meets itself at the same index (0 faces 19999), so the empty result
  // below has to come from look-ups by path.
  std::vector<std::string> reversed(paths.rbegin(), paths.rend());
  EXPECT_TRUE(mml::replaced_files(chunks_at(paths), chunks_at(reversed)).empty());
}

TEST(ReportGrouping, CapturesChunksGoToTheirReportsInOrderOfFirstAppearance) {
  mml::ReportGrouping grouping;
  grouping.add({chunk_at("1/b", U"B"), chunk_at("1/a", U"A")});
  grouping.add({chunk_at("2/a", U"A"), chunk_at("2/c", U"C"), chunk_at("2/b", U"B")});
  // Taking the groups also empties the grouping, which the second take at the end confirms.
  const mml::ReportGroups groups = grouping.take();

  ASSERT_EQ(groups.size(), 3u);
  // B leads because the first capture named it first; inside a group the paths follow the order in
  // which the captures were added.
  const std::vector<std::pair<std::u32string, std::vector<std::string>>> expected = {
      {U"B", {"1/b", "2/b"}}, {U"A", {"1/a", "2/a"}}, {U"C", {"2/c"}}};
  for (std::size_t g = 0; g < expected.size(); ++g) {
    EXPECT_EQ(groups[g].first, expected[g].first);
    std::vector<std::string> paths;
    for (const mml::ReportChunk& chunk : groups[g].second) paths.push_back(chunk.tsv_path.string());
    EXPECT_EQ(paths, expected[g].second) << g;
  }
  EXPECT_TRUE(grouping.take().empty());
}

TEST(SharedTextLists, EqualListsOfDifferentCapturesBecomeOne) {
  mml::SharedTextLists lists;
  const mml::SharedTextList first = lists.intern(std::vector<std::u32string>{U"文件名", U"a", U"b"});
  const mml::SharedTextList again = lists.intern(std::vector<std::u32string>{U"文件名", U"a", U"b"});
  const mml::SharedTextList other = lists.intern(std::vector<std::u32string>{U"文件名", U"a", U"c"});
  // A list that is a mere prefix of a stored one must stay separate, or its report would gain a
  // column.
  const mml::SharedTextList shorter = lists.intern(std::vector<std::u32string>{U"文件名", U"a"});

  EXPECT_TRUE(again.shares(first));
  EXPECT_FALSE(other.shares(first));
  EXPECT_FALSE(shorter.shares(first));
  EXPECT_EQ(other, (std::vector<std::u32string>{U"文件名", U"a", U"c"}));
  EXPECT_TRUE(lists.intern(mml::SharedTextList()).empty());
}

}  // namespace
