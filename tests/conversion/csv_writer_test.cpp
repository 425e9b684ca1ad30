// CSV export: byte-exact standard and compact forms, the GBK fallback, file
// naming, progress and errors.
#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversion/conversion_progress.h"
#include "conversion/converter.h"
#include "tests/writers/writers_fixture.h"

namespace mml {
namespace {

class CsvWriter : public testing::ScratchDir {
 protected:
  std::vector<std::filesystem::path> write(bool compact, const std::vector<ReportChunk>& chunks) {
    // No lock here: the converter hands over the lines of the writing
    // threads one at a time.
    MMLToXlsxConverter converter([this](const std::string& line) { log_.push_back(line); },
                                 [this](double p, const std::u32string& t) { progress_.push_back({p, t}); },
                                 1000000, mml::SplitMode::partial, compact, nullptr);
    return ConverterAccess::write_csv_fast(converter, dir_ / "out" / "result.csv", chunks);
  }

  std::vector<std::string> log_;
  std::vector<std::pair<double, std::u32string>> progress_;
};

const std::string kTable = "h1\th2\th3\th4\na\tb\t\t\nx,y\t\"q\"\"\"\t中\t\n";

TEST_F(CsvWriter, StandardForm) {
  const auto files = write(false, {stage("t", kTable)});
  ASSERT_EQ(files, std::vector<std::filesystem::path>{dir_ / "out" / "t.csv"});
  EXPECT_EQ(read_bytes(files[0]),
            "\xEF\xBB\xBFh1,h2,h3,h4\r\na,b,,\r\n\"x,y\",\"q\"\"\",中,\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "result.csv"));
  // A slow machine may add a report of the unfinished file; the last is the end.
  ASSERT_FALSE(progress_.empty());
  EXPECT_DOUBLE_EQ(progress_.back().first, 100.0);
  EXPECT_EQ(progress_.back().second, U"正在写入 CSV，已完成 1/1 个输出文件");
  EXPECT_TRUE(log_.empty());
}

TEST_F(CsvWriter, CompactFormIsGbkWithTrimmedDataRows) {
  const auto files = write(true, {stage("t", "h1\th2\t\t\n" + kTable.substr(kTable.find('\n') + 1))});
  EXPECT_EQ(read_bytes(files[0]), "h1,h2,,\na,b\n\"x,y\",\"q\"\"\",\xD6\xD0\n");
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].rfind("CSV 紧凑模式：使用 GBK 编码", 0), 0u);
}

TEST_F(CsvWriter, CompactFallbackRewritesOnlyThatFileAsUtf8) {
  std::vector<ReportChunk> chunks = {stage("gbk", "h\n中\n"), stage("thai", "h\t\nก\t\n中\t\n")};
  const auto files = write(true, chunks);
  EXPECT_EQ(read_bytes(files[0]), "h\n\xD6\xD0\n");
  EXPECT_EQ(read_bytes(files[1]), "\xEF\xBB\xBFh,\nก\n中\n");
  bool fallback_logged = false;
  for (const auto& line : log_) fallback_logged |= line.rfind("CSV 紧凑模式：检测到 GBK 无法表示的字符", 0) == 0;
  EXPECT_TRUE(fallback_logged);
}

TEST_F(CsvWriter, CompactFallbackOfManyFilesAtOnceLogsEachFileOnce) {
  // Every file falls back, so every writing thread logs while the others do.
  std::vector<ReportChunk> chunks;
  for (int i = 1; i <= 16; ++i) {
    chunks.push_back(stage("t" + std::to_string(i), "a\tb\n😀\t" + std::to_string(i) + "\n"));
  }
  const auto files = write(true, chunks);
  ASSERT_EQ(files.size(), 16u);
  EXPECT_EQ(read_bytes(files[15]), "\xEF\xBB\xBF" "a,b\n😀,16\n");
  std::size_t fallbacks = 0;
  for (const auto& line : log_) {
    if (line.rfind("CSV 紧凑模式：检测到 GBK 无法表示的字符", 0) == 0) ++fallbacks;
  }
  EXPECT_EQ(fallbacks, 16u);
}

TEST_F(CsvWriter, NamesFollowChunksInOrder) {
  const auto files = write(false, {stage("", "h\n1\n"), stage("", "h\n2\n"), stage("a/b", "h\n3\n")});
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].filename(), "sheet.csv");
  EXPECT_EQ(files[1].filename(), "sheet_2.csv");
  EXPECT_EQ(files[2].filename(), "a_b.csv");
  EXPECT_EQ(read_bytes(files[1]), "\xEF\xBB\xBFh\r\n2\r\n");
}

TEST_F(CsvWriter, LongChineseNamesStillMakeFiles) {
  // 130 Chinese characters would take 390 bytes; a name may take 255.
  std::string name;
  for (int i = 0; i < 130; ++i) name += "表";
  const auto files = write(false, {stage(name, "h\n1\n"), stage(name, "h\n2\n")});
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(read_bytes(files[0]), "\xEF\xBB\xBFh\r\n1\r\n");
  EXPECT_EQ(read_bytes(files[1]), "\xEF\xBB\xBFh\r\n2\r\n");
  EXPECT_LE(files[1].filename().string().size(), 255u);
}

TEST_F(CsvWriter, NoChunks) {
  EXPECT_TRUE(write(true, {}).empty());
  EXPECT_EQ(log_.size(), 1u);
  EXPECT_TRUE(progress_.empty());
}

TEST_F(CsvWriter, ParallelFailureThrowsOnceAfterAllTasks) {
  std::vector<ReportChunk> chunks;
  for (int i = 0; i < 6; ++i) chunks.push_back(stage("t" + std::to_string(i), "h\nv\n"));
  chunks[1].tsv_path = dir_ / "missing1.tsv";
  chunks[4].tsv_path = dir_ / "missing4.tsv";
  std::filesystem::create_directories(dir_ / "out");
  std::ofstream(dir_ / "out" / "t0.csv", std::ios::binary) << "old";
  try {
    write(false, chunks);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("cannot open file for reading: " + dir_.string() + "/missing", 0), 0u)
        << e.what();
  }
  // No file of a failed call takes its final name: the old one stays whole
  // and nothing else is left in the folder.
  EXPECT_EQ(read_bytes(dir_ / "out" / "t0.csv"), "old");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "out")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"t0.csv"});
  // Every task reported its end, failed ones included; reports of unfinished
  // files may come between them on a slow machine.
  std::vector<std::u32string> finished;
  for (const auto& [percent, text] : progress_)
    if (finished.empty() || finished.back() != text) finished.push_back(text);
  std::vector<std::u32string> expected;
  for (int k = 0; k <= 6; ++k)
    expected.push_back(U"正在写入 CSV，已完成 " + utf8_to_utf32(std::to_string(k)) + U"/6 个输出文件");
  if (!finished.empty() && finished.front() != expected.front()) expected.erase(expected.begin());
  EXPECT_EQ(finished, expected);
}

}  // namespace
}  // namespace mml
