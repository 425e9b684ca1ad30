// Run timing statistics and the completion line of a finished export.
#include <gtest/gtest.h>

#include <string>

#include "app/tasks/completion_line.h"
#include "app/tasks/progress_estimate.h"
#include "app/tasks/run_statistics.h"
#include "foundation/encoding.h"
#include "foundation/time_helpers.h"
#include "tests/cloud/local_store_fixture.h"
#include "tests/engine/engine_test_support.h"

namespace mml::app {
namespace {

using mml_test::TempDir;
using mml_test::write_bytes;

// Builds a summary with just its format and file lists; each test sets the timings and counts it
// needs. The format must be a name parse_export_format knows, since its result is dereferenced
// unchecked.
ConversionSummary summary(const std::string& format, std::vector<std::filesystem::path> inputs,
                          std::vector<std::filesystem::path> outputs = {}) {
  ConversionSummary s;
  s.format = *parse_export_format(format);
  s.input_files = std::move(inputs);
  s.output_files = std::move(outputs);
  return s;
}

// Two summaries of the same run, one per output format, merge into one record. Inputs are counted
// once across both, write times and outputs add up, and the names keep the order in which they
// first appear.
TEST(RunStatistics, TwoOutputsOfOneRun) {
  TempDir dir;
  write_bytes(dir / "A.txt", std::string(1000, 'x'));
  write_bytes(dir / "a.TXT", std::string(24, 'x'));
  // A.txt is listed twice here and again in the csv summary, yet its 1000 bytes count once: 1000 +
  // 24 = 1024.
  ConversionSummary xlsx = summary("xlsx", {dir / "A.txt", dir / "a.TXT", dir / "A.txt"}, {dir / "r.xlsx"});
  xlsx.parse_seconds = 1.5;
  xlsx.write_seconds = 0.25;
  xlsx.report_count = 3;
  xlsx.table_count = 4;
  xlsx.row_count = 10;
  xlsx.compressed = true;
  // The negative time counts as 0, which gives the minimum. The average is (0.5 + 0 + 1.0004) / 3
  // = 0.50013, and rounding to three decimals turns it into 0.5 and the maximum into 1.0.
  xlsx.file_timings = {{dir / "A.txt", 0.5, 1}, {dir / "a.TXT", -1, 2}, {dir / "A.txt", 1.0004, 3}};
  // The second spelling differs only in case and a trailing blank, so it merges into the first,
  // whose spelling is kept.
  xlsx.mml_commands = {U"LST CELL", U"lst cell "};
  xlsx.report_schemas = {{U"LST CELL", U"小区信息", {U"本地小区标识", U"小区名称"}}};
  ConversionSummary csv = summary("csv", {dir / "A.txt"}, {dir / "x.csv", dir / "y.csv"});
  csv.write_seconds = 0.5;
  csv.row_count = 12;
  csv.mml_commands = {U"DSP BRD"};

  const Json r = run_timing_statistics({xlsx, csv}, SplitMode::partial, 4.0);
  // Paths are bytes here: A.txt and a.TXT are two files.
  EXPECT_EQ(r["txt_file_count"].as_int64(), 2);
  EXPECT_EQ(r["txt_total_bytes"].as_int64(), 1024);
  EXPECT_EQ(r["output_format"].as_string(), "xlsx,csv");
  EXPECT_EQ(r["format_count"].as_int64(), 2);
  EXPECT_EQ(r["conversion_count"].as_int64(), 2);
  EXPECT_EQ(r["split_modes"].dump(), R"(["partial"])");
  EXPECT_EQ(r["compressed_outputs"].dump(), R"(["yes","no"])");
  EXPECT_EQ(r["compressed_output_count"].as_int64(), 1);
  EXPECT_TRUE(r["compressed_output"].as_bool());
  // The members of the object come out sorted by key, csv before xlsx, whereas output_format keeps
  // the order of the summaries.
  EXPECT_EQ(r["write_elapsed_by_format"].dump(), R"({"csv":0.5,"xlsx":0.25})");
  EXPECT_DOUBLE_EQ(r["parse_elapsed_seconds"].as_double(), 1.5);
  EXPECT_DOUBLE_EQ(r["write_elapsed_seconds"].as_double(), 0.75);
  EXPECT_DOUBLE_EQ(r["action_elapsed_seconds"].as_double(), 4.0);
  // 1024 bytes are 1/1048576 of a GB, so 4 seconds scale up to 4194304 seconds per GB.
  EXPECT_DOUBLE_EQ(r["batch_seconds_per_gb_total"].as_double(),
                   round_3_decimals_half_away(4.0 / (1024 / 1073741824.0)));
  EXPECT_EQ(r["report_count"].as_int64(), 3);
  EXPECT_EQ(r["sheet_count"].as_int64(), 4);
  // 12 is the csv summary's count, not the sum of 22: rows written in two formats are not counted
  // twice.
  EXPECT_EQ(r["data_row_count"].as_int64(), 12);
  EXPECT_EQ(r["generated_output_count"].as_int64(), 3);
  EXPECT_EQ(r["generated_output_names"].dump(), R"(["r.xlsx","x.csv","y.csv"])");
  EXPECT_EQ(r["file_performance"].dump(), R"({"avg_seconds":0.5,"max_seconds":1.0,"min_seconds":0.0})");
  EXPECT_EQ(r["mml_commands"].dump(), R"(["LST CELL","DSP BRD"])");
  EXPECT_EQ(r["report_schemas"].dump(),
            R"([{"columns":["本地小区标识","小区名称"],"command":"LST CELL","report_name":"小区信息"}])");
  EXPECT_EQ(r["timing_schema_version"].as_int64(), 2);
}

// Missing or negative times fall back to usable numbers, while figures that have no basis are left
// out of the record instead of being written as 0.
TEST(RunStatistics, FallbacksAndAbsentMembers) {
  struct Case {
    const char* name;
    std::vector<ConversionSummary> summaries;
    double action;
    double parse, total;
  };
  const Case cases[] = {
      {"no parse seconds: the action time stands in", {summary("db", {"/missing/x.txt"})}, 2.5, 2.5, 2.5},
      {"negative action time", {summary("db", {})}, -3, 0, 0},
      {"no summaries", {}, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json r = run_timing_statistics(c.summaries, SplitMode::none, c.action);
    EXPECT_DOUBLE_EQ(r["parse_elapsed_seconds"].as_double(), c.parse);
    EXPECT_DOUBLE_EQ(r["total_elapsed_seconds"].as_double(), c.total);
    EXPECT_FALSE(r.contains("file_performance"));
    // The per-GB figures divide by the input size, and the one listed input does not exist, so
    // there is nothing to divide by.
    EXPECT_FALSE(r.contains("batch_seconds_per_gb_total"));  // no readable bytes
    EXPECT_FALSE(r.contains("batch_seconds_per_gb_parse"));
    EXPECT_FALSE(r.contains("batch_seconds_per_gb_write"));
    EXPECT_EQ(r["report_schemas"].dump(), "[]");
  }
}

// Names are compared trimmed and without regard to case, and the first spelling stays in the list,
// trimmed. Blank texts and values that are not strings, such as 7, are skipped.
TEST(RunStatistics, UniqueStrings) {
  std::vector<std::string> list;
  std::set<std::string> seen;
  Json candidates = Json::array();
  for (const char* text : {"Alpha", "alpha ", "ALPHA", "", "  ", "\tBeta\n"}) candidates.push_back(Json(text));
  candidates.push_back(Json(7));
  // The cut at 120 counts characters, not bytes: this one takes three bytes in UTF-8, so a cut by
  // bytes would keep only 40 of them.
  const std::u32string long_name(130, U'名');
  candidates.push_back(Json(utf32_to_utf8(long_name)));
  collect_unique_strings(list, seen, candidates, 500);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], "Alpha");
  EXPECT_EQ(list[1], "Beta");
  EXPECT_EQ(list[2], utf32_to_utf8(long_name.substr(0, 120)));

  // Anything but an array leaves the names collected so far untouched.
  collect_unique_strings(list, seen, Json("not an array"), 500);
  EXPECT_EQ(list.size(), 3u);

  std::vector<std::string> commands;
  std::set<std::string> command_keys;
  Json many = Json::array();
  // One name more than the limit of 300, so CMD299 is the last one kept and CMD300 is dropped.
  for (int i = 0; i < 301; ++i) many.push_back(Json("CMD" + std::to_string(i)));
  collect_unique_strings(commands, command_keys, many, 300);
  EXPECT_EQ(commands.size(), 300u);
  EXPECT_EQ(commands.back(), "CMD299");
  EXPECT_EQ(command_keys.count("cmd300"), 0u) << "a dropped name is not recorded";
}

// From 1073741824 bytes on the size shows in GB with one decimal; one byte less still shows as
// 1024MB. Below that it is whole MB and at least 1, so even 0 bytes give 1MB, and 3.57 MB show as
// 4MB.
TEST(CompletionLine, SizeTexts) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {1610612736, "1.5GB"}, {1073741824, "1.0GB"}, {1073741823, "1024MB"},
      {100, "1MB"},          {0, "1MB"},            {3 * 1048576 + 600000, "4MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(completion_size_text(bytes), text) << bytes;
}

// Inputs and formats are counted once across the summaries, outputs are added up: 1 + 2 + 0 = 3.
// The third summary repeats both an input and a format and so changes nothing.
TEST(CompletionLine, CountsFilesOutputsAndFormats) {
  TempDir dir;
  write_bytes(dir / "a.txt", "abc");
  write_bytes(dir / "A.txt", "abc");
  const auto xlsx = summary("xlsx", {dir / "a.txt", dir / "A.txt"}, {dir / "r.xlsx"});
  const auto csv = summary("csv", {dir / "a.txt"}, {dir / "1.csv", dir / "2.csv"});
  const auto xlsx_again = summary("xlsx", {dir / "a.txt"}, {});
  EXPECT_EQ(completion_line_text({xlsx, csv, xlsx_again}, 75),
            "本次已完成2个文件解析（文件共计1MB），共导出3个XLSX/CSV文件，总耗时1 分钟");
  EXPECT_EQ(completion_line_text({}, 3), "本次已完成0个文件解析（文件共计1MB），共导出0个输出文件，总耗时3 秒");
}

// Adds nothing to the fixture; it gives the tests below their suite name.
class LocalStatistics : public mml::testing::LocalStoreTest {};

TEST_F(LocalStatistics, RecordedRunsGiveTheAverages) {
  CloudClient cloud("Tabrix", "2.1.10", "", "");
  // 536870912 bytes are half a GB, so 2 seconds of parsing become 4 per GB and 1 second of writing
  // becomes 2. The run took 4.0 seconds in all, which leaves 4 - 2 - 1 = 1 as the fixed part.
  const Json stats = Json::parse(
      R"({"parse_elapsed_seconds":2.0,"write_elapsed_seconds":1.0,"txt_total_bytes":536870912,
          "write_elapsed_by_format":{"xlsx":1.0}})");
  Json event = Json::object();
  // Of the second the run took beyond its steps, a quarter came before its
  // parse: kept apart, so the next run counts what it spends before as
  // that part done.
  const Json local = record_local_parse_statistics(cloud, stats, 4.0, 0.25);
  EXPECT_DOUBLE_EQ(local["fixed_seconds"].as_double(), 1.0);
  EXPECT_DOUBLE_EQ(local["fixed_before_seconds"].as_double(), 0.25);
  EXPECT_EQ(local["fixed_split_samples"].as_int64(), 1);
  set_average_speed_members(event, local);
  // The average is parse plus write, 4 + 2; with the fixed second included it would be 8.
  EXPECT_DOUBLE_EQ(event["avg_seconds_per_gb"].as_double(), 6.0);
  EXPECT_DOUBLE_EQ(event["avg_seconds_per_gb_parse"].as_double(), 4.0);
  EXPECT_DOUBLE_EQ(event["avg_seconds_per_gb_write"].as_double(), 2.0);

  Json later = Json::object();
  // This has to come after the first recording, whose stored figures are what the average still
  // rests on.
  set_average_speed_members(later, record_local_parse_statistics(cloud, Json::parse(R"({"txt_total_bytes":0})"), 1.0));
  EXPECT_DOUBLE_EQ(later["avg_seconds_per_gb"].as_double(), 6.0) << "an empty run adds nothing; earlier runs count";
}

}  // namespace
}  // namespace mml::app
