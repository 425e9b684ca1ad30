// A conversion large enough that every thread of it runs for seconds at the
// same time: the parse pool, the post-processing pool, the CSV writers, the
// prefetching readers of XLSX and SQLite and the zip container's deflaters.
// Its purpose is the ThreadSanitizer tree, where a race between them is a
// failure; any tree checks that the result does not depend on the number of
// parse workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "conversion/converter.h"
#include "engine/thread_pool.h"
#include "tests/engine/engine_test_support.h"
#include "tools/capture_generator.h"

namespace {

namespace fs = std::filesystem;

// Sixteen files, so that eight parse workers each take two; sizes follow the
// generator's heavy tail, so some files hold sections of tens of thousands
// of rows and the workers finish at different times.
constexpr int kFiles = 16;
constexpr std::int64_t kTotalBytes = 16ll << 20;

class ConversionUnderLoadSlow : public ::testing::Test {
 protected:
  void TearDown() override { mml::set_conversion_worker_limit_for_testing(0); }

  // Every callback the window hands a conversion, none of them locked: the
  // converter calls them one at a time, whichever of its threads reports,
  // which this state (unlocked on purpose) lets the sanitizer check.
  std::vector<mml::ConversionSummary> convert(const std::vector<std::pair<mml::ExportFormat, fs::path>>& outputs) {
    mml::MMLToXlsxConverter converter(
        [this](const std::string&) { ++log_lines_; },
        [this](double percent, const std::u32string&) {
          ++progress_calls_;
          last_percent_ = percent;
        },
        1000000, mml::SplitMode::partial, false, [this](const mml::PhaseInfo&) { ++phase_calls_; });
    return converter.convert_files_multi(inputs_, outputs, std::nullopt);
  }

  static std::vector<fs::path> sorted(std::vector<fs::path> files) {
    std::sort(files.begin(), files.end());
    return files;
  }

  mml_test::TempDir dir_;
  std::vector<fs::path> inputs_ = mml::bench::generate_captures(dir_ / "captures", kFiles, kTotalBytes, 7);
  int log_lines_ = 0;
  int progress_calls_ = 0;
  double last_percent_ = -1.0;
  int phase_calls_ = 0;
};

TEST_F(ConversionUnderLoadSlow, EightParseWorkersWriteAllThreeFormatsAsOneWorkerWritesCsv) {
  mml::set_conversion_worker_limit_for_testing(8);
  const fs::path all = dir_ / "all";
  const auto summaries = convert({{mml::ExportFormat::csv, all / "x.csv"},
                                  {mml::ExportFormat::xlsx, all / "x.xlsx"},
                                  {mml::ExportFormat::db, all / "x.db"}});
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_GT(log_lines_, 0);
  EXPECT_GT(progress_calls_, 0);
  EXPECT_GT(last_percent_, 0.0);
  EXPECT_GT(phase_calls_, 0);
  for (const mml::ConversionSummary& summary : summaries) {
    EXPECT_FALSE(summary.output_files.empty()) << mml::export_format_name(summary.format);
    EXPECT_EQ(summary.row_count, summaries[0].row_count) << mml::export_format_name(summary.format);
    for (const fs::path& file : summary.output_files) EXPECT_GT(fs::file_size(file), 0u) << file;
  }
  EXPECT_GT(summaries[0].row_count, 100000) << "too small a load to keep the workers busy";

  mml::set_conversion_worker_limit_for_testing(1);
  const fs::path alone = dir_ / "alone";
  const auto reference = convert({{mml::ExportFormat::csv, alone / "x.csv"}});
  ASSERT_EQ(reference.size(), 1u);
  EXPECT_EQ(reference[0].row_count, summaries[0].row_count);
  const std::vector<fs::path> got = sorted(summaries[0].output_files);
  const std::vector<fs::path> want = sorted(reference[0].output_files);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].filename(), want[i].filename());
    EXPECT_TRUE(mml_test::read_bytes(got[i]) == mml_test::read_bytes(want[i])) << got[i].filename();
  }
}

}  // namespace
