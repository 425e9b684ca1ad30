// The progress file's figures on an injected clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/dead_run_recovery.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/json.h"
#include "integration/progress_file.h"
#include "tests/integration/temp_folder_fixture.h"

namespace {

namespace fs = std::filesystem;
using mml::Json;
using Clock = mml::SkillProgressWriter::Clock;

struct ProgressFile : mml::testing::TempFolderTest {
  mml::SkillProgressWriter writer(double parse_end, double write_end) {
    return mml::SkillProgressWriter((dir / "p.json").string(), parse_end, write_end, [this] { return now; });
  }
  Json read_document() const { return Json::parse(read(dir / "p.json")); }
  void advance(double seconds) {
    now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  Clock::time_point now{std::chrono::hours(1)};
};

TEST_F(ProgressFile, ConvertersPercentScaledIntoBothStages) {
  auto w = writer(70, 95);
  advance(50);
  w.update(35, "正在解析", mml::JobStage::parsing, mml::JobStatus::running);
  Json d = read_document();
  EXPECT_EQ(d["progress_percent"].as_double(), 35.0);
  EXPECT_EQ(d["stage_progress_percent"].as_double(), 50.0);
  EXPECT_EQ(d["stage"].as_string(), "parsing");
  EXPECT_EQ(d["elapsed_seconds"].as_double(), 50.0);
  EXPECT_EQ(d["next_action"].as_string(), "poll_job_status");
  EXPECT_EQ(d["poll_after_seconds"].as_int64(), 5);
  EXPECT_EQ(d["user_update_after_seconds"].as_int64(), 30);
  w.on_converter_progress(71, U"正在写入 XLSX 工作表", mml::ProgressBand::exporting);
  EXPECT_EQ(read_document()["stage"].as_string(), "exporting");
  advance(25);
  w.on_converter_progress(82.5, U"正在写入 XLSX 工作表", mml::ProgressBand::exporting);
  d = read_document();
  EXPECT_EQ(d["progress_percent"].as_double(), 82.5);
  EXPECT_EQ(d["stage_progress_percent"].as_double(), 50.0);
}

// The stage is the step the converter reports from, whatever its text says:
// a file named like a writing step is still parsed, and a table count is
// written.
TEST_F(ProgressFile, StageFollowsTheConvertersStep) {
  struct Case {
    mml::ProgressBand step;
    const char32_t* text;
    const char* stage;
  };
  const Case cases[] = {
      {mml::ProgressBand::overall, U"准备开始解析，共 2 个文件...", "parsing"},
      {mml::ProgressBand::parsing, U"正在解析 导出结果_写入.txt", "parsing"},
      {mml::ProgressBand::merging, U"正在整合 2 个文件的解析结果...", "parsing"},
      {mml::ProgressBand::summarizing, U"解析完成，正在统计耗时...", "summarizing"},
      {mml::ProgressBand::exporting, U"已完成 3/9 个数据表", "exporting"},
  };
  auto w = writer(70, 95);
  for (const Case& c : cases) {
    w.on_converter_progress(10, c.text, c.step);
    EXPECT_EQ(read_document()["stage"].as_string(), c.stage) << static_cast<int>(c.step);
  }
}

// The converter reports every file it parses; the file takes a document at
// most every tenth of a second for reports of one step that differ only in
// their counts, the next report bringing it up to date, and at once for a
// new step, a new thing said, a bar moved on by half a point or the job's
// end. The report held last is written when the converter is done, and
// gives way to any later document.
TEST_F(ProgressFile, ABurstOfReportsWritesOneDocumentATenthOfASecond) {
  using mml::ProgressBand;
  const std::string waiting = mml::kWaitingForPublishText;
  struct Case {
    const char* name;
    ProgressBand step;
    double after_seconds;  // since the report before
    double percent;
    std::string text;
    double shown;  // the document's percent and text afterwards
    std::string shown_text;
    const char* stage;
  };
  const Case cases[] = {
      {"the first report", ProgressBand::parsing, 0, 1, "准备开始解析，共 10000 个文件...", 1,
       "准备开始解析，共 10000 个文件...", "parsing"},
      {"a wait is said at once", ProgressBand::parsing, 0.01, 1, waiting, 1, waiting, "parsing"},
      {"the first file", ProgressBand::parsing, 0.01, 1.1, "正在并发解析，已完成 1/10000 个文件", 1.1,
       "正在并发解析，已完成 1/10000 个文件", "parsing"},
      {"only the count moves: held", ProgressBand::parsing, 0.05, 1.2, "正在并发解析，已完成 2/10000 个文件", 1.1,
       "正在并发解析，已完成 1/10000 个文件", "parsing"},
      {"a tenth of a second after the last written", ProgressBand::parsing, 0.05, 1.3,
       "正在并发解析，已完成 3/10000 个文件", 1.3, "正在并发解析，已完成 3/10000 个文件", "parsing"},
      {"the bar moves on", ProgressBand::parsing, 0.01, 20, "正在并发解析，已完成 9000/10000 个文件", 20,
       "正在并发解析，已完成 9000/10000 个文件", "parsing"},
      {"a new step in the same stage", ProgressBand::merging, 0.01, 20.1, "正在整合 10000 个文件的解析结果...", 20.1,
       "正在整合 10000 个文件的解析结果...", "parsing"},
      {"the merge goes on: held", ProgressBand::merging, 0.01, 20.2, "正在整合 10000 个文件的解析结果...", 20.1,
       "正在整合 10000 个文件的解析结果...", "parsing"},
      {"a new stage", ProgressBand::summarizing, 0.01, 60, "解析完成，正在统计耗时...", 60,
       "解析完成，正在统计耗时...", "summarizing"},
      {"the writing", ProgressBand::exporting, 0.01, 60.1, "正在写入 DB 结果...", 60.1, "正在写入 DB 结果...",
       "exporting"},
      {"its tables", ProgressBand::exporting, 0.01, 60.2, "已完成 1/9 个数据表", 60.2, "已完成 1/9 个数据表",
       "exporting"},
      {"its last table: held", ProgressBand::exporting, 0.01, 60.3, "已完成 9/9 个数据表", 60.2,
       "已完成 1/9 个数据表", "exporting"},
  };
  auto w = writer(70, 95);
  for (const Case& c : cases) {
    advance(c.after_seconds);
    w.on_converter_progress(c.percent, mml::utf8_to_utf32(c.text), c.step);
    const Json d = read_document();
    EXPECT_EQ(d["progress_percent"].as_double(), c.shown) << c.name;
    EXPECT_EQ(d["status_text"].as_string(), c.shown_text) << c.name;
    EXPECT_EQ(d["stage"].as_string(), c.stage) << c.name;
  }
  w.write_held();
  EXPECT_EQ(read_document()["progress_percent"].as_double(), 60.3);
  EXPECT_EQ(read_document()["status_text"].as_string(), "已完成 9/9 个数据表");

  // A held report gives way to the document written after it.
  w.on_converter_progress(60.4, U"已完成 9/9 个数据表", ProgressBand::exporting);
  EXPECT_EQ(read_document()["progress_percent"].as_double(), 60.3);
  w.update(60.4, waiting, mml::JobStage::exporting, mml::JobStatus::running);
  w.write_held();
  EXPECT_EQ(read_document()["status_text"].as_string(), waiting);
  w.on_converter_progress(60.5, U"已完成 9/9 个数据表", ProgressBand::exporting);
  w.on_converter_progress(60.6, U"已完成 9/9 个数据表", ProgressBand::exporting);
  EXPECT_EQ(read_document()["progress_percent"].as_double(), 60.5);
  w.update(100, "解析与导出完成。", mml::JobStage::completed, mml::JobStatus::completed);
  w.write_held();
  EXPECT_EQ(read_document()["status"].as_string(), "completed");
}

// The parse folder's removal reports past the writing band's end, where the
// document shows no move: its reports are held like any others.
TEST_F(ProgressFile, ReportsPastTheWritingBandAreHeldLikeAnyOthers) {
  auto w = writer(70, 95);
  w.on_converter_progress(95.5, U"正在清理暂存文件，已完成 1/3 项", mml::ProgressBand::exporting);
  advance(0.01);
  w.on_converter_progress(97, U"正在清理暂存文件，已完成 2/3 项", mml::ProgressBand::exporting);
  EXPECT_EQ(read_document()["status_text"].as_string(), "正在清理暂存文件，已完成 1/3 项");
  w.write_held();
  const Json d = read_document();
  EXPECT_EQ(d["status_text"].as_string(), "正在清理暂存文件，已完成 2/3 项");
  EXPECT_EQ(d["progress_percent"].as_double(), 95.0);
}

TEST_F(ProgressFile, NeverFallsAndEndsAsFailedOrCompleted) {
  auto w = writer(70, 95);
  w.update(40, "a", mml::JobStage::parsing, mml::JobStatus::running);
  w.update(30, "b", mml::JobStage::parsing, mml::JobStatus::running);
  EXPECT_EQ(read_document()["progress_percent"].as_double(), 40.0);
  w.update(63.2, "c", mml::JobStage::parsing, mml::JobStatus::running);
  w.update(0, "解析或导出失败。", mml::JobStage::failed, mml::JobStatus::failed);
  Json d = read_document();
  EXPECT_EQ(d["stage"].as_string(), "failed");
  EXPECT_EQ(d["progress_percent"].as_double(), 63.2);
  EXPECT_EQ(d["stage_progress_percent"].as_double(), 63.2);
  EXPECT_EQ(d["next_action"].as_string(), "inform_user_completed");
  w.update(100, "解析与导出完成。", mml::JobStage::completed, mml::JobStatus::completed);
  d = read_document();
  EXPECT_EQ(d["progress_percent"].as_double(), 100.0);
  EXPECT_EQ(d["stage_progress_percent"].as_double(), 100.0);
}

// The clock alone moves nothing: a long step shows the work the converter
// last reported, and a running job stays within the writing band's end.
TEST_F(ProgressFile, OnlyReportedWorkMovesThePercent) {
  struct Case {
    double parse_end, write_end, seconds, reported, want;
  };
  for (const Case& c : {Case{70, 95, 150, 0, 0}, Case{70, 95, 100000, 12.5, 12.5}, Case{70, 95, 1, 100, 95},
                        Case{40, 50, 100000, 80, 50}, Case{70, 99.9, 1, 100, 99}, Case{70, 95, 10, std::nan(""), 0}}) {
    auto w = writer(c.parse_end, c.write_end);
    advance(c.seconds);
    w.on_converter_progress(c.reported, U"解析完成，正在统计耗时...", mml::ProgressBand::summarizing);
    const Json d = read_document();
    EXPECT_EQ(d["progress_percent"].as_double(), c.want) << c.seconds << " s, reported " << c.reported;
    EXPECT_EQ(d["stage"].as_string(), "summarizing");
  }
}

TEST_F(ProgressFile, BandsAndInertWriters) {
  struct Case {
    double parse_end, write_end, want_parse, want_write;
  };
  for (const Case& c : {Case{5, 95, 10, 95}, Case{95, 99, 90, 99}, Case{70, 99.9, 70, 99.5}, Case{70, 50, 70, 71}}) {
    const auto w = writer(c.parse_end, c.write_end);
    EXPECT_EQ(w.parse_end_percent, c.want_parse);
    EXPECT_EQ(w.write_end_percent, c.want_write);
  }
  mml::SkillProgressWriter blank("  \t", 70, 95);
  EXPECT_TRUE(blank.path.empty());
  blank.update(10, "x", mml::JobStage::parsing, mml::JobStatus::running);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 0);
}

}  // namespace
