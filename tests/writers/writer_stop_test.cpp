// A stop asked while a writer is inside a long table: the writer asks its
// stop check between rows, so the stop ends it long before the table's end,
// and it leaves no staged file, no journal and no open descriptor behind.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "writers/csv_writer.h"
#include "writers/sqlite_writer.h"
#include "tests/engine/engine_test_support.h"
#include "writers/xlsx_writer.h"
#include "writers_fixture.h"

namespace mml {
namespace {

namespace fs = std::filesystem;

class WriterStop : public testing::ScratchDir {
 protected:
  // A staged table of `rows` data rows, about 40 bytes each.
  ReportChunk long_table(const std::string& name, int rows) {
    std::string tsv = "编号\t名称\t状态\n";
    for (int i = 0; i < rows; ++i) tsv += std::to_string(i) + "\t小区名称_" + std::to_string(i * 7) + "\t正常\n";
    return stage(name, tsv);
  }
};

TEST_F(WriterStop, AStopInsideALongTableEndsTheWriterThereAndLeavesNothingOpen) {
  // The checks are asked every 1,024 rows or 64 KiB block, so a table of
  // 40,000 rows asks many times. A writer that only asked before or after
  // each table would end without the check that stops it: two checks past
  // one per table.
  constexpr int kRows = 40000;
  using Write = std::function<void(const fs::path& out, const std::vector<ReportChunk>&, const StopCheck&)>;
  const auto no_log = [](const std::string&) {};
  const auto no_progress = [](double, const std::u32string&) {};
  struct Case {
    const char* name;
    int tables;         // several CSV tables are written in parallel
    int askers;         // per table: the writer, and its read-ahead thread when it has one
    const char* left;   // the file written under its own name, when there is one
    Write write;
  };
  const Case cases[] = {
      {"csv", 1, 1, nullptr,
       [&](const fs::path& out, const std::vector<ReportChunk>& chunks, const StopCheck& stop) {
         write_csv_files(out / "x.csv", chunks, false, no_log, no_progress, InputFiles(), nullptr, stop);
       }},
      {"csv_compact", 1, 1, nullptr,
       [&](const fs::path& out, const std::vector<ReportChunk>& chunks, const StopCheck& stop) {
         write_csv_files(out / "x.csv", chunks, true, no_log, no_progress, InputFiles(), nullptr, stop);
       }},
      {"csv_in_parallel", 4, 1, nullptr,
       [&](const fs::path& out, const std::vector<ReportChunk>& chunks, const StopCheck& stop) {
         write_csv_files(out / "x.csv", chunks, false, no_log, no_progress, InputFiles(), nullptr, stop);
       }},
      {"xlsx", 1, 2, "r.xlsx",
       [&](const fs::path& out, const std::vector<ReportChunk>& chunks, const StopCheck& stop) {
         write_xlsx(out / "r.xlsx", chunks, false, {no_log, no_progress, stop});
       }},
      {"xlsx_compressed", 1, 2, nullptr,  // stopped in the shared-string pre-scan, before the workbook is made
       [&](const fs::path& out, const std::vector<ReportChunk>& chunks, const StopCheck& stop) {
         write_xlsx(out / "r.xlsx", chunks, true, {no_log, no_progress, stop});
       }},
      {"sqlite", 1, 2, "r.db",
       [&](const fs::path& out, const std::vector<ReportChunk>& chunks, const StopCheck& stop) {
         write_sqlite_db(out / "r.db", chunks, false, no_progress, stop);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ReportChunk> chunks;
    for (int t = 0; t < c.tables; ++t) chunks.push_back(long_table("表" + std::to_string(t), kRows));
    const fs::path out = dir_ / c.name;
    fs::create_directories(out);

    const int stop_at_check = c.tables + 2;
    std::atomic<int> checks{0};
    const StopCheck stop = [&checks, stop_at_check] {
      if (++checks >= stop_at_check) throw mml::Stopped("stopped");
    };
    EXPECT_THROW(c.write(out, chunks, stop), mml::Stopped);
    // Each table's writer, and its read-ahead, ends at its first check after
    // the stop.
    EXPECT_LE(checks.load(), stop_at_check - 1 + c.tables * c.askers);
    EXPECT_TRUE(mml_test::descriptors_into(out).empty()) << mml_test::descriptors_into(out).front();

    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(out)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // The CSV files are staged and go; a workbook or database is written
    // under its name and left closed for the caller's staging to remove.
    EXPECT_EQ(left, c.left ? std::vector<std::string>{c.left} : std::vector<std::string>());
  }
}

}  // namespace
}  // namespace mml
