// Progress texts, the easing and the rate calibration on a made-up clock.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/tasks/progress_estimate.h"
#include "cloud/cloud_client.h"

namespace mml::app {
namespace {

constexpr std::int64_t kSecond = 1000000000;

std::int64_t at(double seconds) { return static_cast<std::int64_t>(seconds * kSecond); }

}  // namespace

// The estimate's inner state, which these tests set and read directly.
struct ProgressEstimateProbe {
  ProgressEstimate& p;
  double& est_parse_seconds() { return p.est_parse_seconds; }
  double& est_total_seconds() { return p.est_total_seconds; }
  double& reported_percent() { return p.reported_percent; }
  double& calib_percent() { return p.calib_percent; }
  bool& rate_known() { return p.rate_known; }
  double& projected_total_seconds() { return p.projected_total_seconds; }
  std::int64_t& last_tick_ns() { return p.last_tick_ns; }
  double& displayed_percent() { return p.displayed_percent; }
  double& shown_remaining_seconds() { return p.shown_remaining_seconds; }
  double& parse_end_percent() { return p.parse_end_percent; }
  double& write_end_percent() { return p.write_end_percent; }
  std::string phase() const { return conversion_phase_name(p.phase); }
  int& export_file_count() { return p.export_file_count; }
  bool& remaining_from_pace() { return p.remaining_from_pace; }
};

namespace {

ProgressEstimateProbe state(ProgressEstimate& p) { return {p}; }

TEST(ProgressTexts, DurationText) {
  const std::pair<double, const char*> cases[] = {
      {59.4, "59 秒"}, {59.5, "1 分钟"}, {89.9, "1 分钟"}, {90, "2 分钟"}, {-3, "0 秒"}, {0.4, "0 秒"}, {3600, "60 分钟"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration_text(seconds), text) << seconds;
}

TEST(ProgressTexts, StatusText) {
  EXPECT_EQ(progress_status_text("正在解析", 3, 45.4, 0), "正在解析：3个文件，已完成45%");
  EXPECT_EQ(progress_status_text("正在解析", 3, 45.5, 120), "正在解析：3个文件，已完成46%，预计剩余耗时约2 分钟");
  EXPECT_EQ(progress_status_text("正在写入文件", -2, 140, -1), "正在写入文件：0个文件，已完成100%");
  EXPECT_EQ(progress_status_text("正在解析", 1, -5, 30), "正在解析：1个文件，已完成0%，预计剩余耗时约30 秒");
}

TEST(ProgressTexts, SourceLabels) {
  const std::pair<const char*, const char*> cases[] = {
      {"preferred", "云服务器预选"}, {"device_latest", "本机其他版本(最新)"}, {"local", "本机本地累计"},
      {"global", "全终端累计"},     {"", "历史数据"},                      {"LOCAL", "历史数据"},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(estimate_source_label(key), label) << key;
}

TEST(ProgressTexts, ClampPercentKeepsTheBarInRange) {
  const std::pair<double, double> clamps[] = {{140, 100}, {-5, 0}, {42.5, 42.5}, {NAN, 0}};
  for (const auto& [in, out] : clamps) EXPECT_EQ(clamp_percent(in), out) << in;
}

TEST(ProgressEstimate, CalibrationNeedsThreePercentAndAStepAboveTheLast) {
  struct Case {
    double reported, last_calib;
    bool calibrates;
  };
  const Case cases[] = {{2.9, 0, false}, {3.0, 2.94, true}, {3.0, 2.95, false}, {50, 10, true}};
  for (const auto& c : cases) {
    ProgressEstimate p;
    state(p).reported_percent() = c.reported;
    state(p).calib_percent() = c.last_calib;
    p.calibrate_progress_rate(10);
    EXPECT_EQ(state(p).rate_known(), c.calibrates) << c.reported << " after " << c.last_calib;
    if (c.calibrates) {
      EXPECT_DOUBLE_EQ(state(p).projected_total_seconds(), 10 * 100 / c.reported);
    }
  }
}

// A running export with an estimate of `e` seconds, started at time 0.
ProgressEstimate running_with_estimate(double e) {
  ProgressEstimate p;
  p.reset_estimate(3);
  state(p).est_parse_seconds() = e;
  p.start_running(0);
  return p;
}

TEST(ProgressEstimate, WorkedCalibrationExample) {
  ProgressEstimate p = running_with_estimate(100);
  state(p).reported_percent() = 50;
  state(p).last_tick_ns() = at(39.88);
  const auto step = p.smooth_progress(at(40));
  EXPECT_DOUBLE_EQ(state(p).projected_total_seconds(), 80);
  EXPECT_NEAR(state(p).est_total_seconds(), 97.75, 1e-9);
  // The bar is pulled toward the engine's 50 (ahead of the 40.92 time target).
  EXPECT_GT(state(p).displayed_percent(), 1);
  EXPECT_LE(state(p).displayed_percent(), 50);
  EXPECT_EQ(step.bar_value, static_cast<int>(state(p).displayed_percent()));
  ASSERT_TRUE(step.notice_text.has_value());
  EXPECT_EQ(*step.notice_text, "正在解析：3个文件，已完成40%，预计剩余耗时约58 秒");
}

TEST(ProgressEstimate, RecalculatedEstimateStaysBetweenItsFloorAndCeiling) {
  // A total far above the estimate is cut to 6 E + 60 seconds.
  ProgressEstimate p = running_with_estimate(10);
  state(p).est_total_seconds() = 1000;
  state(p).reported_percent() = 5;
  p.smooth_progress(at(10));
  EXPECT_DOUBLE_EQ(state(p).est_total_seconds(), 120);
  // An export running past its estimate: never below the elapsed time + 0.5 s.
  ProgressEstimate q = running_with_estimate(10);
  state(q).reported_percent() = 50;
  q.smooth_progress(at(30));
  EXPECT_DOUBLE_EQ(state(q).est_total_seconds(), 30.5);
}

TEST(ProgressEstimate, WithoutEstimateTimeAloneStopsAt92AndNothingPasses99) {
  ProgressEstimate p;
  p.start_running(0);
  p.smooth_progress(at(150));  // alpha is practically 1 after 150 s
  EXPECT_NEAR(state(p).displayed_percent(), (1 - std::exp(-1.0)) * 92, 0.01);
  p.smooth_progress(at(100000));
  EXPECT_NEAR(state(p).displayed_percent(), 92, 0.01);
  state(p).reported_percent() = 97;
  p.smooth_progress(at(100100));
  EXPECT_NEAR(state(p).displayed_percent(), 97, 0.01);
  state(p).reported_percent() = 100;
  const auto step = p.smooth_progress(at(100200));
  EXPECT_EQ(step.bar_value, 99);
  EXPECT_FALSE(step.notice_text.has_value()) << "no estimate: the progress event writes the text";
}

TEST(ProgressEstimate, BarNeverFallsWhenTheTargetDrops) {
  ProgressEstimate p = running_with_estimate(10);
  state(p).reported_percent() = 60;
  p.smooth_progress(at(5));
  const double high = state(p).displayed_percent();
  state(p).reported_percent() = 0;
  state(p).est_parse_seconds() = 1000;  // a much longer estimate lowers the time target
  state(p).est_total_seconds() = 1000;
  p.smooth_progress(at(5.12));
  EXPECT_GE(state(p).displayed_percent(), high);
}

TEST(ProgressEstimate, ShownRemainingTimeMovesAtMostFivePercentOrOneSecond) {
  ProgressEstimate p = running_with_estimate(200);
  ASSERT_TRUE(p.update_estimate_display(0, at(0)).has_value());
  EXPECT_DOUBLE_EQ(state(p).shown_remaining_seconds(), 200);
  state(p).est_total_seconds() = 20;  // the estimate collapses
  p.update_estimate_display(1.0, at(1));
  EXPECT_DOUBLE_EQ(state(p).shown_remaining_seconds(), 190) << "at most 5 % of 200 per call";
  ProgressEstimate q = running_with_estimate(10);
  q.update_estimate_display(0, at(0));
  state(q).est_total_seconds() = 100;
  q.update_estimate_display(1.0, at(0.5));
  EXPECT_DOUBLE_EQ(state(q).shown_remaining_seconds(), 11) << "at least 1 s";
}

// The percentage and the remaining seconds of a progress text; -1 when the
// text names no remaining time.
struct ShownFigures {
  int percent = -1;
  double remaining_seconds = -1;
};

ShownFigures figures_of(const std::string& text) {
  ShownFigures shown;
  const std::string done = "已完成";
  const std::size_t at_done = text.find(done);
  if (at_done == std::string::npos) return shown;
  shown.percent = std::stoi(text.substr(at_done + done.size()));
  const std::string left = "约";
  const std::size_t at_left = text.find(left);
  if (at_left == std::string::npos) return shown;
  const std::string figure = text.substr(at_left + left.size());
  shown.remaining_seconds = std::stod(figure) * (figure.find("分钟") != std::string::npos ? 60 : 1);
  return shown;
}

// One text of an export whose reports are at `reported` (reached at
// `reported_at` seconds), its bar at `bar`, asked for at `now`; the text
// before it showed `shown_before` seconds, taken from the reports' pace or not.
TEST(ProgressEstimate, TextFollowsTheBarAndThePaceOfReportsAheadOfTheEstimate) {
  struct Case {
    const char* name;
    double estimate, reported_at, reported, bar, now, shown_before;
    bool before_from_pace;
    const char* text;
  };
  const Case cases[] = {
      // The case users met: an estimate from slower earlier runs.
      {"reports far ahead: the bar's percentage, the reports' pace", 240, 6, 87, 87.3, 6.05, 230, false,
       "正在解析：3个文件，已完成87%，预计剩余耗时约1 秒"},
      {"parsing ahead of the estimate", 600, 10, 25, 25.5, 10, 590, false,
       "正在解析：3个文件，已完成25%，预计剩余耗时约30 秒"},
      {"the pace's figure eases once it is shown", 600, 10, 25, 25.5, 10, 40, true,
       "正在解析：3个文件，已完成25%，预计剩余耗时约38 秒"},
      {"reports that stall: their time used up, the percentage alone", 240, 6, 87, 87.3, 20, 1, true,
       "正在解析：3个文件，已完成87%"},
      {"an estimate used up while the export goes on: the percentage alone", 10, 12, 20, 98.5, 15, 1, false,
       "正在解析：3个文件，已完成99%"},
      {"a figure ahead again after the percentage alone: shown as it is", 600, 10, 25, 25.5, 10, 0, true,
       "正在解析：3个文件，已完成25%，预计剩余耗时约30 秒"},
      {"the bar still behind the estimate's percentage: the estimate's text", 100, 40, 50, 30, 40, -1, false,
       "正在解析：3个文件，已完成40%，预计剩余耗时约1 分钟"},
      {"reports below 3 % give no pace yet: the bar's percentage, the estimate's time", 1000, 1, 2.5, 2.2, 1, -1,
       false, "正在解析：3个文件，已完成2%，预计剩余耗时约17 分钟"},
      {"reports behind a bar the estimate has left behind: the bar's percentage, the estimate's time", 100, 30, 20,
       45.5, 40, -1, false, "正在解析：3个文件，已完成45%，预计剩余耗时约1 分钟"},
  };
  for (const Case& c : cases) {
    ProgressEstimate p = running_with_estimate(c.estimate);
    p.report_progress(c.reported, at(c.reported_at));
    state(p).displayed_percent() = c.bar;
    state(p).shown_remaining_seconds() = c.shown_before;
    state(p).remaining_from_pace() = c.before_from_pace;
    const auto text = p.update_estimate_display(0.2, at(c.now));
    ASSERT_TRUE(text.has_value()) << c.name;
    EXPECT_EQ(*text, c.text) << c.name;
  }
}

// An export simulated on the made-up clock: the engine reports
// `reported(t)` every 0.2 s and the window eases every 120 ms, for `seconds`;
// `check` sees every text with the bar shown beside it.
void run_export(ProgressEstimate& p, double seconds, const std::function<double(double)>& reported,
                const std::function<void(double, int, const std::string&)>& check) {
  double next_report = 0.2;
  for (double t = 0.12; t < seconds; t += 0.12) {
    while (next_report <= t) {
      p.report_progress(reported(next_report), at(next_report));
      next_report += 0.2;
    }
    const auto step = p.smooth_progress(at(t));
    if (step.notice_text) check(t, step.bar_value, *step.notice_text);
  }
}

TEST(ProgressEstimate, AnEstimateTooHighShowsTheBarAndTheReportsPace) {
  // 240 s estimated, done in 8 s at an even pace.
  ProgressEstimate p = running_with_estimate(240);
  int texts_by_pace = 0;
  run_export(p, 8, [](double t) { return t * 12; }, [&](double t, int bar, const std::string& text) {
    const ShownFigures shown = figures_of(text);
    EXPECT_EQ(shown.percent, bar) << "at " << t << ": " << text;
    if (bar < 3) return;  // no pace before the reports reach 3 %
    ++texts_by_pace;
    // What is left at the reports' pace, rounded to whole seconds, with a
    // second for the easing.
    EXPECT_LE(shown.remaining_seconds, t * (100.0 - bar) / bar + 1.5) << "at " << t << ": " << text;
  });
  EXPECT_GT(texts_by_pace, 20);
}

TEST(ProgressEstimate, AnEstimateTooLowNeverShowsLessThanTheBarNorGoesBack) {
  // 10 s estimated, 100 s taken.
  ProgressEstimate p = running_with_estimate(10);
  int last_percent = -1;
  double ahead_since = -1;  // since when the text shows more than the bar
  std::string last_text;
  run_export(p, 100, [](double t) { return t; }, [&](double t, int bar, const std::string& text) {
    last_text = text;
    const ShownFigures shown = figures_of(text);
    EXPECT_GE(shown.percent, bar) << "at " << t << ": " << text;
    // The bar catches up with the text within the easing's few seconds, also
    // after the recalculated estimate has lowered the time's percentage.
    // (The text leads while the bar eases after the time; here by up to 5
    // points while the time runs at 10 % a second.)
    if (shown.percent <= bar + 1) ahead_since = -1;
    if (shown.percent > bar + 1 && ahead_since < 0) ahead_since = t;
    if (ahead_since >= 0) {
      EXPECT_LT(t - ahead_since, 5.0) << "at " << t << ": bar " << bar << ", " << text;
    }
    EXPECT_GE(shown.percent, last_percent) << "at " << t << ": " << text;
    EXPECT_LE(shown.percent, 99) << "at " << t << ": " << text;
    EXPECT_LE(shown.remaining_seconds, 6 * 10 + 60) << "at " << t << ": " << text;
    last_percent = shown.percent;
  });
  // The recalculated estimate ran out long before the export's end, which
  // goes on at 99 %: no "1 秒" left repeated to the end.
  EXPECT_EQ(last_text, "正在解析：3个文件，已完成99%");
}

// An estimate far too high, a parse that fills its band in 5 s and a
// writing phase that reports little: the time left is the writing's pace.
TEST(ProgressEstimate, TheReportsPaceIsTheCurrentPhases) {
  ProgressEstimate p = running_with_estimate(900);
  std::string text;
  auto ease_at = [&](double t) {
    if (const auto step = p.smooth_progress(at(t)); step.notice_text) text = *step.notice_text;
  };
  for (int i = 1; i <= 25; ++i) {
    p.report_progress(2.8 * i, at(0.2 * i));
    ease_at(0.2 * i + 0.1);
  }
  p.enter_phase(ConversionPhase::writing, at(5));
  for (double t = 5.1; t < 12; t += 0.12) ease_at(t);
  EXPECT_EQ(text, "正在写入文件：3个文件，已完成70%") << "the parse's pace ran out while the writing goes on";
  p.report_progress(80, at(20));
  ease_at(20.1);
  // 10 points in the 15 s since the writing began: 20 points left, 30 s.
  EXPECT_EQ(figures_of(text).remaining_seconds, 30) << text;
}

TEST(ProgressEstimate, AGoodEstimateKeepsItsOwnText) {
  // 100 s estimated and taken: every text is the estimate's, its percentage
  // the elapsed share, its remaining time what is left of the 100 s.
  ProgressEstimate p = running_with_estimate(100);
  run_export(p, 99, [](double t) { return std::floor(t * 2) / 2; }, [&](double t, int, const std::string& text) {
    const ShownFigures shown = figures_of(text);
    EXPECT_NEAR(shown.percent, t, 2.0) << text;
    EXPECT_FALSE(state(p).remaining_from_pace()) << "at " << t << ": " << text;
    if (t > 50) {  // under a minute left: shown in seconds
      EXPECT_NEAR(shown.remaining_seconds, 100 - t, 3) << "at " << t << ": " << text;
    }
  });
}

TEST(ProgressEstimate, WithoutEstimateTheTextKeepsUpWithTheBar) {
  ProgressEstimate p;
  p.reset_estimate(3);
  p.start_running(0);
  p.report_progress(10, at(1));
  EXPECT_EQ(p.reported_status_text(), "正在解析：3个文件，已完成10%");
  // The reports stay at 10 % while time moves the bar on.
  for (double t = 1.12; t < 150; t += 0.12) {
    const auto step = p.smooth_progress(at(t));
    if (step.notice_text) {
      EXPECT_EQ(*step.notice_text, "正在解析：3个文件，已完成" + std::to_string(step.bar_value) + "%");
    }
  }
  const int bar = static_cast<int>(state(p).displayed_percent());
  EXPECT_GT(bar, 50);
  p.report_progress(20, at(150));
  EXPECT_EQ(p.reported_status_text(), "正在解析：3个文件，已完成" + std::to_string(bar) + "%");
  p.enter_phase(ConversionPhase::writing, at(150.5));
  p.report_progress(75, at(151));
  EXPECT_EQ(p.reported_status_text(), "正在写入文件：3个文件，已完成75%") << "reports ahead of the bar show their own";
}

TEST(ProgressEstimate, IdleResetKeepsBandsAndFileCount) {
  ProgressEstimate p = running_with_estimate(10);
  state(p).parse_end_percent() = 40;
  state(p).write_end_percent() = 90;
  p.enter_phase(ConversionPhase::writing, at(1));
  p.reset_idle();
  EXPECT_EQ(state(p).parse_end_percent(), 40);
  EXPECT_EQ(state(p).write_end_percent(), 90);
  EXPECT_EQ(state(p).export_file_count(), 3);
  EXPECT_FALSE(p.has_estimate());
  EXPECT_EQ(state(p).phase(), "parsing");
  EXPECT_EQ(state(p).shown_remaining_seconds(), -1);
}

// An estimate without a parse or a write part (a server that knows nothing
// yet) leaves the default bands, so the bar is not squeezed into its bands.
TEST(ProgressEstimate, TakesAnEstimateOnlyWithAParseOrWritePart) {
  struct Case {
    double parse, write, fixed;
    bool taken;
  };
  const Case cases[] = {{10, 0, 2, true}, {0, 5, 2, true}, {0, 0, 7, false}, {-1, -1, 3, false}};
  for (const Case& c : cases) {
    ProgressEstimate p;
    p.reset_estimate(4);
    ParseTimeEstimate e;
    e.parse_seconds = c.parse;
    e.write_seconds = c.write;
    e.fixed_seconds = c.fixed;
    e.parse_end_percent = 40;
    e.write_end_percent = 90;
    EXPECT_EQ(p.take_estimate(e), c.taken) << c.parse << "/" << c.write;
    EXPECT_EQ(state(p).parse_end_percent(), c.taken ? 40 : 70);
    EXPECT_EQ(state(p).write_end_percent(), c.taken ? 90 : 95);
    EXPECT_EQ(p.estimate_seconds(), c.taken ? c.parse + c.write + c.fixed : 0);
  }
}

TEST(ScanProgress, Targets) {
  struct Case {
    const char* document;
    ScanProgressInfo progress;
    int target;
  };
  const Case cases[] = {
      {"3 of 7", {3, 7, std::nullopt}, 43},
      {"3 of 7 at 50%", {3, 7, 50}, 50},
      {"0 of 0", {0, 0, std::nullopt}, 0},
      {"9 of 3", {9, 3, std::nullopt}, 100},
      {"1 of 2 at -4%", {1, 2, -4}, 0},
      {"2 of 4", {2, 4, std::nullopt}, 50},
      {"nothing", {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_progress_target(c.progress), c.target) << c.document;
}

TEST(ScanProgress, EasingNeverFallsAndSnapsWhenClose) {
  ScanEasing easing;
  easing.start(0);
  const int first = easing.step(100, at(0.15));
  EXPECT_GT(first, 0);
  EXPECT_LT(first, 100);
  EXPECT_EQ(easing.step(10, at(0.3)), first) << "a lower target never pulls it back";
  EXPECT_EQ(easing.step(100, at(30)), 100);
  ScanEasing same_tick;
  same_tick.start(at(1));
  EXPECT_EQ(same_tick.step(40, at(1)), 40) << "no time passed: jumps to the target";
  EXPECT_EQ(scan_progress_text(3, 7, 43), "正在扫描报表：3/7 个文件（43%）");
}

}  // namespace
}  // namespace mml::app
