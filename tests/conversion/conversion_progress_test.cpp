// Progress bands, mapping into the run's percentage, the throttle, per-file
// byte progress and duration texts.
#include "conversion/conversion_progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "conversion/converter.h"
#include "foundation/time_helpers.h"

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
    EXPECT_DOUBLE_EQ(conv.parse_end_percent, c.want_parse) << c.parse << "," << c.exp;
    EXPECT_DOUBLE_EQ(conv.export_end_percent, c.want_export) << c.parse << "," << c.exp;
  }
}

TEST(ProgressMapping, PhasesShareTheBands) {
  std::vector<Recorded> out;
  MMLToXlsxConverter conv = converter_recording(out);
  conv.progress_phase = ProgressBand::parsing;
  ConverterAccess::report_progress(conv, 50, U"a");
  conv.progress_phase = ProgressBand::exporting;
  conv.format_count = 2;
  conv.format_index = 1;
  ConverterAccess::report_progress(conv, 0, U"b");
  ConverterAccess::report_progress(conv, 100, U"c");
  conv.progress_phase = ProgressBand::overall;
  ConverterAccess::report_progress(conv, 150, U"d");  // clamped, unmapped
  ASSERT_EQ(out.size(), 4u);
  EXPECT_DOUBLE_EQ(out[0].percent, 35.0);
  EXPECT_DOUBLE_EQ(out[1].percent, 82.5);
  EXPECT_DOUBLE_EQ(out[2].percent, 95.0);
  EXPECT_DOUBLE_EQ(out[3].percent, 100.0);
}

// Each output's share of the export band follows its expected seconds.
TEST(ProgressMapping, OutputsShareTheExportBandByExpectedSeconds) {
  using F = ExportFormat;
  struct Case {
    const char* name;
    std::vector<F> formats;
    std::map<std::string, double> by_format;
    std::vector<double> shares;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"the estimate's per-format seconds", {F::csv, F::db}, {{"csv", 5}, {"db", 45}}, {0.1, 0.9}},
      {"an estimate without them: the measured costs", {F::csv, F::db}, {}, {4.0 / 35, 31.0 / 35}},
      {"one format unpriced: the measured costs", {F::csv, F::xlsx}, {{"csv", 5}}, {4.0 / 28, 24.0 / 28}},
      {"a NaN prices nothing", {F::xlsx, F::db}, {{"xlsx", nan}, {"db", 3}}, {24.0 / 55, 31.0 / 55}},
      {"all three formats", {F::csv, F::xlsx, F::db}, {}, {4.0 / 59, 24.0 / 59, 31.0 / 59}},
      {"one output takes the band", {F::xlsx}, {{"xlsx", 7}}, {1.0}},
  };
  for (const Case& c : cases) {
    ExpectedWork expected;
    expected.write_seconds_by_format = c.by_format;
    const std::vector<double> shares = output_shares(c.formats, expected);
    ASSERT_EQ(shares.size(), c.shares.size()) << c.name;
    for (std::size_t i = 0; i < shares.size(); ++i) EXPECT_NEAR(shares[i], c.shares[i], 1e-12) << c.name << " " << i;
  }
  // Without an estimate the parse band is parsing's measured cost beside
  // the writers', within 10..90.
  EXPECT_NEAR(measured_parse_end_percent({F::csv}, 95), 95 * 10.0 / 14, 1e-9);
  EXPECT_NEAR(measured_parse_end_percent({F::csv, F::xlsx, F::db}, 95), 95 * 10.0 / 69, 1e-9);
  EXPECT_NEAR(measured_parse_end_percent({F::csv}, 10), 10, 1e-9) << "at least 10";

  // The second of two outputs sharing 10/90 starts at a tenth of the band.
  std::vector<Recorded> out;
  MMLToXlsxConverter conv = converter_recording(out);
  conv.progress_phase = ProgressBand::exporting;
  conv.output_share = {0.1, 0.9};
  conv.format_index = 1;
  ConverterAccess::report_progress(conv, 0, U"a");
  ConverterAccess::report_progress(conv, 50, U"b");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_DOUBLE_EQ(out[0].percent, 72.5);
  EXPECT_DOUBLE_EQ(out[1].percent, 83.75);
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

TEST(FormatDuration, Units) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.5, "0.50秒"},     {12.34, "12.3秒"},    {100, "1.67分钟"},      {150, "2.50分钟"},
      {3600, "1.00小时"},  {172800, "2.00天"},   {-3, "0.00秒"},         {8640000, "100天"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration(seconds), text) << seconds;
}

}  // namespace
}  // namespace mml
