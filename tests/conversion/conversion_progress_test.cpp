// Progress bands, mapping into the run's percentage, the throttle, per-file
// byte progress and duration texts.
#include "conversion/conversion_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "conversion/converter.h"
#include "foundation/time_helpers.h"
#include "tests/engine/engine_test_support.h"

namespace mml {
namespace {

struct Recorded {
  double percent;
  std::u32string text;
};

MMLToXlsxConverter converter_recording(std::vector<Recorded>& out) {
  return MMLToXlsxConverter(
      nullptr, [&out](double p, const std::u32string& t) { out.push_back({p, t}); }, 1000000,
      mml::SplitMode::partial, false, nullptr);
}

TEST(ProgressBands, Clamping) {
  struct Case {
    double parse, exp, want_parse, want_export;
  };
  const double nan = std::nan("");
  // A NaN from a caller's estimate keeps that band as it was, so no
  // report is ever mapped to NaN.
  const Case cases[] = {{70, 95, 70, 95}, {5, 200, 10, 99.5}, {95, 50, 90, 91},
                        {60, 60.5, 60, 61}, {nan, nan, 70, 95}, {nan, 80, 70, 80}, {50, nan, 50, 95}};
  for (const Case& c : cases) {
    std::vector<Recorded> out;
    MMLToXlsxConverter conv = converter_recording(out);
    conv.set_progress_bands(c.parse, c.exp);
    EXPECT_DOUBLE_EQ(conv.progress.bands().parse_end, c.want_parse) << c.parse << "," << c.exp;
    EXPECT_DOUBLE_EQ(conv.progress.bands().write_end, c.want_export) << c.parse << "," << c.exp;
  }
}

TEST(ProgressMapping, PhasesShareTheBands) {
  std::vector<Recorded> out;
  MMLToXlsxConverter conv = converter_recording(out);
  conv.progress.enter(ProgressBand::parsing);
  ConverterAccess::report_progress(conv, 50, U"a");
  conv.progress.enter_output(1, 2);
  ConverterAccess::report_progress(conv, 0, U"b");
  ConverterAccess::report_progress(conv, 100, U"c");
  conv.progress.enter(ProgressBand::overall);
  ConverterAccess::report_progress(conv, 150, U"d");  // clamped, unmapped
  ASSERT_EQ(out.size(), 4u);
  EXPECT_DOUBLE_EQ(out[0].percent, 35.0);
  EXPECT_DOUBLE_EQ(out[1].percent, 82.5);
  EXPECT_DOUBLE_EQ(out[2].percent, 95.0);
  EXPECT_DOUBLE_EQ(out[3].percent, 100.0);
}

// With an estimate the parse and merge take its expected seconds, the merge
// by its measured share for the input's files, and each output its priced
// seconds, all on the band that ends with the writing. Every step takes the
// time it is priced at, so the steps ahead keep their shares.
TEST(ProgressMapping, StepsTakeTheirSharesOfTheBands) {
  // The merge's measured share of the parse and merge of one capture of a
  // GiB, start-ups included.
  const double merge = (0.003 + 0.4 + 0.00004) / (0.015 + 8.7 + 0.00015);
  struct Case {
    ProgressBand step;
    int output;
    double percent;
    double want;
  };
  const Case cases[] = {
      {ProgressBand::parsing, 0, 100, 70 * (1 - merge)},
      {ProgressBand::merging, 0, 0, 70 * (1 - merge)},
      {ProgressBand::merging, 0, 50, 70 * (1 - merge / 2)},
      {ProgressBand::summarizing, 0, 0, 70},
      {ProgressBand::exporting, 1, 0, 72.5},
      {ProgressBand::exporting, 1, 50, 83.75},
  };
  for (const Case& c : cases) {
    std::vector<Recorded> out;
    MMLToXlsxConverter conv = converter_recording(out);
    double now = 0;
    conv.progress = ConversionProgress([&now] { return now; });
    conv.set_progress_bands(70, 95);
    conv.set_expected_work({280, 100, {{"csv", 10}, {"db", 90}}});
    conv.progress.price({ExportFormat::csv, ExportFormat::db}, 1073741824, 1);
    // When each step starts: the parse and merge in their 280 s, then the
    // outputs' 10 s and 90 s.
    const double parse = 100.0 * 70 / 25;
    const std::map<ProgressBand, double> starts = {
        {ProgressBand::parsing, 0}, {ProgressBand::merging, parse * (1 - merge)}, {ProgressBand::summarizing, parse}};
    for (const auto& [step, start] : starts) {
      if (step > c.step) break;
      now = start;
      conv.progress.enter(step);
    }
    if (c.step == ProgressBand::exporting) {
      for (int k = 0; k <= c.output; ++k) {
        now = parse + 10 * k;
        conv.progress.enter_output(k, 2);
      }
    }
    ConverterAccess::report_progress(conv, c.percent, U"a");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].percent, c.want, 1e-9) << static_cast<int>(c.step) << " " << c.percent;
  }
}

// The seconds from the start of the caller's run to its parse are work
// done: the parse starts at their share of the priced whole. The start is of
// that run alone: a second run on the same converter, given none, starts at
// 0 however long the first took; a start after the parse's (another
// clock's) counts nothing.
TEST(ProgressMapping, TheTimeBeforeTheParseCountsAsWorkDone) {
  for (const double before : {-5.0, 0.0, 5.0}) {
    std::vector<Recorded> out;
    MMLToXlsxConverter conv = converter_recording(out);
    double now = 100;
    conv.progress = ConversionProgress([&now] { return now; });
    conv.progress.set_run_started(now);
    conv.progress.price({ExportFormat::csv}, 1073741824, 1);
    now += before;
    conv.progress.enter(ProgressBand::parsing);
    const double whole = price_run(ExpectedWork(), 1073741824, 1, {ExportFormat::csv}).work_seconds();
    const double spent = std::max(before, 0.0);
    EXPECT_NEAR(conv.progress.percent_of(0), 95 * spent / (spent + whole), 1e-9) << before;
    // Kept for the run's record: the overhead that came before the work.
    EXPECT_DOUBLE_EQ(conv.progress.seconds_before_work(), spent) << before;
    now += 600;
    conv.progress.price({ExportFormat::csv}, 1073741824, 1);
    conv.progress.enter(ProgressBand::parsing);
    EXPECT_DOUBLE_EQ(conv.progress.percent_of(0), 0.0) << before;
  }
}

// An estimate whose parse is near all of the run (many small files to CSV)
// has its parse band held at the band's limit, beside a writing of the
// least length: the parse still takes its expected seconds, so the checks
// before it count as their share of the real whole, not of a parse priced
// to fill the held band (a third of its time).
TEST(ProgressMapping, AHeldParseBandDoesNotPriceTheParse) {
  const ProgressBands held = ProgressBands::of_seconds(6.7, 0.5, 0.0);
  ASSERT_DOUBLE_EQ(held.parse_end, 90.0);
  std::vector<Recorded> out;
  MMLToXlsxConverter conv = converter_recording(out);
  double now = 100;
  conv.progress = ConversionProgress([&now] { return now; });
  conv.set_progress_bands(held.parse_end, held.write_end);
  const ExpectedWork expected{6.7, 0.5, {{"csv", 0.25}}};
  conv.set_expected_work(expected);
  conv.progress.set_run_started(now);
  conv.progress.price({ExportFormat::csv}, 297000000, 40000);
  now += 4;
  conv.progress.enter(ProgressBand::parsing);
  EXPECT_NEAR(conv.progress.percent_of(0), held.write_end * 4 / (4 + 6.7 + 0.25), 1e-6);
  EXPECT_NEAR(conv.progress.seconds_left(), 6.7 + 0.25, 1e-6);
}

// A real export of many small files: once every file is parsed, the merge of
// what they gave moves the bar on, and the bar never goes back.
TEST(ProgressMapping, TheMergeOfManyFilesMovesTheBar) {
  mml_test::TempDir dir;
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 300; ++i) {
    std::string text =
        "==========成功命令==========\n网元 : NE_" + std::to_string(i) +
        "\n命令-----LST CELL:;\nRETCODE = 0  执行成功\n\n小区表\n----\n 标识  名称\n";
    for (int r = 0; r < 20; ++r) text += " " + std::to_string(r) + "     C" + std::to_string(r) + "\n";
    text += "(结果个数 = 20)\n\n---    END\n";
    files.push_back(mml_test::write_capture(dir, "f" + std::to_string(i) + ".txt", text));
  }
  struct Report {
    double percent;
    ProgressBand step;
  };
  std::vector<Report> reports;
  MMLToXlsxConverter conv(nullptr, nullptr, 1000000, SplitMode::partial, false, nullptr);
  conv.progress_callback = [&reports, &conv](double p, const std::u32string&) {
    reports.push_back({p, conv.progress.phase()});
  };
  conv.convert_files_multi(files, {{ExportFormat::csv, dir / "out.csv"}}, std::nullopt);

  std::vector<double> merging;
  for (const Report& r : reports) {
    if (r.step == ProgressBand::merging) merging.push_back(r.percent);
  }
  ASSERT_GE(merging.size(), 5u);
  EXPECT_GT(merging.back() - merging.front(), 5.0) << "300 files make the merge a large step";
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].percent, reports[i - 1].percent) << i;
  }
  EXPECT_LE(reports.back().percent, conv.progress.bands().write_end);
}

// The throttle reads the real clock. A machine that stalls the test for the
// whole 0.2 s between the first two reports rightly lets the second through,
// so such a run is made again: the checks are of a run that kept within it.
TEST(ProgressThrottle, DropsSmallRepeatsWithinTheInterval) {
  for (int attempt = 1;; ++attempt) {
    std::vector<Recorded> out;
    MMLToXlsxConverter conv = converter_recording(out);
    const double start = steady_now_seconds();
    ConverterAccess::report_progress(conv, 10, U"t");    // first: always
    ConverterAccess::report_progress(conv, 10.3, U"t");  // same text, +0.3, within 0.2 s: dropped
    if (steady_now_seconds() - start >= 0.2 && attempt < 10) continue;
    ConverterAccess::report_progress(conv, 10.3, U"u");  // new text
    ConverterAccess::report_progress(conv, 10.9, U"u");  // +0.6
    ConverterAccess::report_progress(conv, 0, U"u");     // 0 always
    std::this_thread::sleep_for(std::chrono::milliseconds(210));
    ConverterAccess::report_progress(conv, 0.1, U"u");   // interval passed
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[1].text, U"u");
    EXPECT_DOUBLE_EQ(out[2].percent, 10.9);
    EXPECT_DOUBLE_EQ(out[4].percent, 0.1);
    return;
  }
}

TEST(FileParseProgress, CountsBytesOncePerFile) {
  std::vector<Recorded> out;
  FileParseProgress progress({100, 200, 700}, 3, [&out](double p, const std::u32string& t) { out.push_back({p, t}); });
  progress.report_file_progress(2, 150, false);
  progress.report_file_progress(0, 0, true);
  EXPECT_DOUBLE_EQ(out.back().percent, 25.0);
  EXPECT_EQ(out.back().text, U"正在并发解析，已完成 1/3 个文件");
  progress.report_file_progress(2, 100, false);   // smaller than before: no change
  EXPECT_DOUBLE_EQ(out.back().percent, 25.0);
  progress.report_file_progress(1, 5000, false);  // beyond the size: counts up to it
  EXPECT_DOUBLE_EQ(out.back().percent, 45.0);
  progress.report_file_progress(2, 0, true);
  progress.report_file_progress(1, 0, true);
  EXPECT_DOUBLE_EQ(out.back().percent, 100.0);
  EXPECT_EQ(out.back().text, U"正在并发解析，已完成 3/3 个文件");

  std::vector<Recorded> single;
  FileParseProgress one({0}, 1, [&single](double p, const std::u32string& t) { single.push_back({p, t}); });
  one.report_file_progress(0, 0, true);  // an empty file counts as one byte
  EXPECT_DOUBLE_EQ(single.back().percent, 100.0);
  EXPECT_EQ(single.back().text, U"正在解析，已完成 1/1 个文件");
}

// Parent columns found during the merge add their expansion's rows: the
// percentage reached holds, and the rest of the band covers what is left.
TEST(MergeProgress, WorkFoundOnTheWayKeepsThePercent) {
  std::vector<double> seen;
  MergeProgress progress(1000, 0, 0, [&seen](double percent, const std::u32string&) { seen.push_back(percent); });
  progress.add(500, 0, 0);
  progress.more(2000);
  progress.add(0, 0, 0);
  progress.add(1000, 0, 0);
  progress.add(1500, 0, 0);
  EXPECT_EQ(seen, (std::vector<double>{50, 50, 70, 100}));
}

TEST(FormatDuration, Units) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.5, "0.50秒"},     {12.34, "12.3秒"},    {100, "1.67分钟"},      {150, "2.50分钟"},
      {3600, "1.00小时"},  {172800, "2.00天"},   {-3, "0.00秒"},         {8640000, "100天"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration(seconds), text) << seconds;
}

}  // namespace
}  // namespace mml
