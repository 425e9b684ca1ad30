// The workbook writer's narration (log lines, progress) and the pre-scan's
// limits. Package contents are read back by independent readers in
// test_xlsx_workbook.py.
#include "writers/xlsx_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "writers/xlsx_shared_strings.h"
#include "writers_fixture.h"

namespace mml {
namespace {

// Each test starts with empty records of what the writer reports through its callbacks. Entries
// append in call order and nothing resets them between writes, so a test that writes twice must
// clear log_ or look only at its end.
class XlsxWriter : public testing::ScratchDir {
 protected:
  XlsxWriterCallbacks callbacks() {
    // The lambdas capture this, so the callbacks must not outlive the fixture. The third callback
    // stays empty.
    return {[this](const std::string& line) { log_.push_back(line); },
            [this](double p, const std::u32string& t) { progress_.push_back({p, t}); },
            {}};
  }
  std::vector<std::string> log_;
  std::vector<std::pair<double, std::u32string>> progress_;
};

TEST_F(XlsxWriter, LogAndProgress) {
  const auto out = write_xlsx(dir_ / "o.xlsx", {stage("A", "h\nx\nx\n"), stage("B/C", "h\ny\n")}, false, callbacks());
  EXPECT_EQ(out, std::vector<std::filesystem::path>{dir_ / "o.xlsx"});
  // Header rows are left out of the row counts: 2 + 1 = 3. The repeats are x within the first
  // sheet and h across both, so the reuse count of 2 takes in headers and spans sheets.
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "开始写入 XLSX，共 2 个工作表，预计写入 3 行数据。",
                      "正在写入 XLSX 工作表 1/2: A，2 行数据。",
                      "正在写入 XLSX 工作表 2/2: B_C，1 行数据。",
                      "XLSX 写入完成，无损复用 2 个重复字符串，DEFLATE 压缩级别 3。",
                  }));
  // Stops the test before front() and back() could touch an empty vector. Updates between the two
  // ends are left unchecked.
  ASSERT_GE(progress_.size(), 2u);
  EXPECT_EQ(progress_.front(), std::make_pair(0.0, std::u32string(U"开始写入 XLSX...")));
  EXPECT_EQ(progress_.back(), std::make_pair(100.0, std::u32string(U"XLSX 写入完成")));
}

TEST_F(XlsxWriter, CellsCutToFitAreCountedPerSheet) {
  const std::string over(40000, 'x');
  const std::string at_limit(32767, 'y');
  for (const bool compress : {false, true}) {
    log_.clear();
    // Sheet A has an overlong cell in each of its three rows, header included, and A(2) has one,
    // giving 4. A cell of exactly 32767 characters fits, so B is not named.
    write_xlsx(dir_ / "o.xlsx",
               {stage("A", over + "\tb\n" + over + "\t" + at_limit + "\n" + over + "\tv\n"), stage("B", "h\n" + at_limit + "\n"),
                stage("A(2)", "h\tb\nv\t" + over + "\n")},
               compress, callbacks());
    EXPECT_EQ(log_.back(),
              "XLSX 单元格最多容纳 32767 个字符，已截断超长的 4 个单元格（CSV 与数据库保留完整内容）："
              "工作表“A” 3 个，工作表“A(2)” 1 个。")
        << compress;
  }
  // Past ten sheets the rest are counted together.
  std::vector<ReportChunk> many;
  for (int k = 1; k <= 12; ++k) many.push_back(stage("S" + std::to_string(k), "h\n" + over + "\n"));
  write_xlsx(dir_ / "o.xlsx", many, false, callbacks());
  // Twelve sheets with one cut cell each: S1 to S10 are named, S11 and S12 fold into the closing
  // total.
  EXPECT_EQ(log_.back().substr(log_.back().find("工作表“S10”")), "工作表“S10” 1 个，另有 2 个工作表共 2 个。");
}

TEST_F(XlsxWriter, CompressionPreScansAndRaisesTheLevel) {
  write_xlsx(dir_ / "o.xlsx", {stage("A", "h\nx\nx\n")}, true, callbacks());
  EXPECT_EQ(log_.at(1), "已启用 XLSX 快速无损压缩：预扫描重复文本并使用共享字符串。");
  EXPECT_EQ(log_.at(2), "XLSX 无损压缩预扫描完成，识别可复用重复文本 1 个。");
  EXPECT_EQ(log_.back(), "XLSX 写入完成，无损复用 1 个重复字符串，DEFLATE 压缩级别 6。");
}

TEST_F(XlsxWriter, MissingStagedFileFailsWithTheReadersError) {
  std::vector<ReportChunk> chunks = {stage("A", "h\nx\n")};
  chunks[0].tsv_path = dir_ / "missing.tsv";
  EXPECT_THROW(
      {
        try {
          write_xlsx(dir_ / "o.xlsx", chunks, false, {});
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(e.what(),
                    "cannot open file for reading: " + chunks[0].tsv_path.string() + ": No such file or directory");
          // Rethrown so that EXPECT_THROW still sees the exception after its message is checked.
          throw;
        }
      },
      std::runtime_error);
}

TEST_F(XlsxWriter, PreScanCandidateLimit) {
  // 800,000 distinct texts fill the candidates; a text first met after that
  // is left to streaming reuse even though it repeats.
  std::string tsv = "h\n";
  // The longest line, "t799999" and its newline, is 8 bytes, so the text stays under 6.5 MB and
  // never reallocates.
  tsv.reserve(9000000);
  for (int i = 0; i < 800000; ++i) tsv += "t" + std::to_string(i) + "\n";
  tsv += "t0\nlate\nlate\n";
  const std::vector<ReportChunk> chunks = {stage("A", tsv)};
  const std::vector<std::u32string> shared = prescan_xlsx_shared_strings(chunks, callbacks());
  EXPECT_EQ(shared, std::vector<std::u32string>{U"t0"});
  // The pre-scan is called directly, so the writer's own start and finish lines are absent.
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_EQ(log_[1], "XLSX 无损压缩预扫描完成，识别可复用重复文本 1 个。");
  EXPECT_EQ(log_[2], "XLSX 无损压缩预扫描达到 800000 个候选文本上限，后续仍会使用流式复用策略。");
}

TEST_F(XlsxWriter, PreScanLengthBounds) {
  const std::string long_utf8(513, 'x');
  // The hex escape ends at z only because z is no hex digit; a letter from a to f there would be
  // absorbed into it.
  const std::vector<ReportChunk> chunks = {
      stage("A", "h\n" + long_utf8 + "\n" + long_utf8 + "\n" + std::string(512, 'y') + "\n" + std::string(512, 'y') +
                     "\n\x01z\nz\n")};
  const auto shared = prescan_xlsx_shared_strings(chunks, {});
  // The 513-character text is not a candidate; control characters are dropped before matching.
  EXPECT_EQ(shared, (std::vector<std::u32string>{std::u32string(512, U'y'), U"z"}));
}

}  // namespace
}  // namespace mml
