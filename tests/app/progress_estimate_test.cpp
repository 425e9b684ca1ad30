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
  double& reported_percent() { return p.reported_percent; }
  double& projected_total_seconds() { return p.projected_total_seconds; }
  std::int64_t& last_tick_ns() { return p.last_tick_ns; }
  double& displayed_percent() { return p.displayed_percent; }
  double& shown_remaining_seconds() { return p.shown_remaining_seconds; }
  double& parse_end_percent() { return p.parse_end_percent; }
  double& write_end_percent() { return p.write_end_percent; }
  std::string phase() const { return conversion_phase_name(p.phase); }
  int& export_file_count() { return p.export_file_count; }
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

// A running export with an estimate of `e` seconds whose engine work ends at
// 100 % of the bar, started at time 0.
ProgressEstimate running_with_estimate(double e) {
  ProgressEstimate p;
  p.reset_estimate(3);
  state(p).est_parse_seconds() = e;
  state(p).write_end_percent() = 100;
  p.start_running(0);
  return p;
}

TEST(ProgressEstimate, RemainingTimeIsTheWorkLeftAtTheObservedSpeed) {
  struct Case {
    const char* name;
    double estimate, reported, t, remaining;
  };
  const Case cases[] = {
      {"nothing done yet: the estimate's work", 100, 0, 10, 100},
      {"start-up noise below 2 %: the estimate's work left", 100, 1, 10, 99},
      {"on time: the estimate's work left", 100, 50, 50, 50},
      // w = 0.75 x max(8 / 20, 0.2 / 0.5) + 0.25 x 0.2 = 0.35: 0.35 x 32 + 0.65 x 80, within 16..64.
      {"twice as slow early on: blended", 100, 20, 8, 63.2},
      {"far too high: within twice the observed speed", 1000, 10, 2, 36},
      {"far too low: within half the observed speed", 2, 10, 2, 9},
      // w = 0.75 + 0.125: 0.875 x 40 + 0.125 x 5.
      {"half the work done: mostly the observed speed", 10, 50, 40, 35.625},
  };
  for (const Case& c : cases) {
    ProgressEstimate p = running_with_estimate(c.estimate);
    state(p).reported_percent() = c.reported;
    EXPECT_NEAR(p.projected_remaining_seconds(c.t), c.remaining, 1e-9) << c.name;
  }
  // The engine's work ends at the write band's end: 57 of 95 is 60 % of it.
  ProgressEstimate banded = running_with_estimate(100);
  state(banded).write_end_percent() = 95;
  state(banded).reported_percent() = 57;
  EXPECT_NEAR(banded.projected_remaining_seconds(60), 40, 1e-9);
}

// With the engine's corrected price of the work left, the remaining time is
// that price, the recent speed taking a quarter once the blend is done.
TEST(ProgressEstimate, RemainingTimeFollowsTheEnginesCorrectedPrice) {
  struct Case {
    const char* name;
    double reported, t, work_left, remaining;
  };
  const Case cases[] = {
      {"start-up: the price alone", 1, 0.5, 30, 30},
      // observed 0.6 x 10 / 0.4 = 15; w = 0.25 x 10 / 20.
      {"early: the price, the speed beside it", 40, 10, 30, 0.125 * 15 + 0.875 * 30},
      // observed 0.5 x 40 / 0.5 = 40.
      {"after the blend", 50, 40, 10, 0.25 * 40 + 0.75 * 10},
      {"no price: the estimate's blend", 50, 40, -1, 0.875 * 40 + 0.125 * 50},
  };
  for (const Case& c : cases) {
    ProgressEstimate p = running_with_estimate(100);
    p.report_progress(c.reported, at(c.t), c.work_left);
    EXPECT_NEAR(p.projected_remaining_seconds(c.t), c.remaining, 1e-9) << c.name;
  }
}

TEST(ProgressEstimate, ProjectsOnlyOnReportsThatMove) {
  ProgressEstimate p = running_with_estimate(100);
  p.report_progress(50, at(40));
  // 0.875 of the observed 40 s left, 0.125 of the estimate's 50 s.
  EXPECT_NEAR(state(p).projected_total_seconds(), 81.25, 1e-9);
  p.report_progress(50.04, at(60));
  EXPECT_NEAR(state(p).projected_total_seconds(), 81.25, 1e-9) << "a step of under 0.05 points is no news";
  ProgressEstimate none;
  none.start_running(0);
  none.report_progress(50, at(40));
  EXPECT_EQ(state(none).projected_total_seconds(), 0) << "without an estimate nothing is projected";
}

TEST(ProgressEstimate, WithoutEstimateTheBarFollowsTheWorkAndNothingPasses99) {
  ProgressEstimate p;
  p.start_running(0);
  p.smooth_progress(at(100000));
  EXPECT_NEAR(state(p).displayed_percent(), 1, 1e-9) << "time alone does not move it";
  state(p).reported_percent() = 97;
  p.smooth_progress(at(100100));
  EXPECT_NEAR(state(p).displayed_percent(), 97, 0.01);
  state(p).reported_percent() = 100;
  const auto step = p.smooth_progress(at(100200));
  EXPECT_EQ(step.bar_value, 99);
  EXPECT_FALSE(step.notice_text.has_value()) << "no estimate: the progress event writes the text";
}

TEST(ProgressEstimate, WithAnEstimateTheBarFollowsTheWorkAndNeverFalls) {
  ProgressEstimate p = running_with_estimate(10);
  p.smooth_progress(at(8));
  EXPECT_NEAR(state(p).displayed_percent(), 1, 1e-9) << "time alone does not move it";
  p.report_progress(60, at(8.5));
  const auto step = p.smooth_progress(at(20));
  EXPECT_EQ(step.bar_value, 60);
  ASSERT_TRUE(step.notice_text.has_value());
  EXPECT_EQ(figures_of(*step.notice_text).percent, 60) << "the text's percentage is the bar's";
  state(p).reported_percent() = 0;
  p.smooth_progress(at(20.12));
  EXPECT_GE(state(p).displayed_percent(), 60);
}

// An export of three seconds moves the work some 30 points a second: the
// bar, eased on the window's 120 ms ticks, stays within a few points of it
// instead of trailing by half a second's worth.
TEST(ProgressEstimate, TheBarKeepsUpWithAFastExport) {
  ProgressEstimate p = running_with_estimate(3);
  double worst = 0;
  for (double t = 0.12; t < 2.5; t += 0.12) {
    p.report_progress(30 * t, at(t));
    p.smooth_progress(at(t));
    worst = std::max(worst, 30 * t - state(p).displayed_percent());
  }
  EXPECT_LT(worst, 6);
}

TEST(ProgressEstimate, ShownRemainingTimeMovesAtMostFivePercentOrOneSecond) {
  ProgressEstimate p = running_with_estimate(200);
  ASSERT_TRUE(p.update_estimate_display(0, at(0)).has_value());
  EXPECT_DOUBLE_EQ(state(p).shown_remaining_seconds(), 200);
  state(p).projected_total_seconds() = 20;  // the projection collapses
  p.update_estimate_display(1.0, at(1));
  EXPECT_DOUBLE_EQ(state(p).shown_remaining_seconds(), 190) << "at most 5 % of 200 per call";
  ProgressEstimate q = running_with_estimate(10);
  q.update_estimate_display(0, at(0));
  q.report_progress(1, at(0.1));
  state(q).projected_total_seconds() = 100;  // a projection well above the time shown
  q.update_estimate_display(1.0, at(0.2));
  EXPECT_DOUBLE_EQ(state(q).shown_remaining_seconds(), 11) << "at least 1 s";
}

// A simulated export: its engine work moves at `pace(t)` (0..1 of the work
// done at t seconds), reported every 0.25 s, and it ends at `seconds`; the
// window eases every 120 ms. Every text is checked against the truth.
struct SimulatedRun {
  const char* name;
  double estimate, seconds;
  std::function<double(double)> pace;
  // From this share of the run on, every time shown lies within
  // 1/factor .. factor times the truth, or within `slack` seconds of it.
  double checked_from, factor, slack;
  // The share of the work at which the writing begins.
  double writing_from = 0.6;
};

void check_simulated_run(const SimulatedRun& run) {
  ProgressEstimate p = running_with_estimate(run.estimate);
  double next_report = 0.25;
  int texts = 0, timed = 0, last_percent = -1;
  double last_remaining = -1, last_work = -1;
  for (double t = 0.12; t < run.seconds; t += 0.12) {
    while (next_report <= t) {
      const double work = run.pace(next_report);
      if (work >= run.writing_from) p.enter_phase(ConversionPhase::writing, at(next_report));
      p.report_progress(100 * work, at(next_report));
      next_report += 0.25;
    }
    const auto step = p.smooth_progress(at(t));
    if (!step.notice_text) continue;
    const std::string& text = *step.notice_text;
    const ShownFigures shown = figures_of(text);
    ++texts;
    EXPECT_EQ(shown.percent, step.bar_value) << run.name << " at " << t << ": " << text;
    EXPECT_GE(shown.percent, last_percent) << run.name << " at " << t << ": " << text;
    ASSERT_GT(shown.remaining_seconds, 0) << run.name << " at " << t << ": a time is always shown: " << text;
    ++timed;
    const double truth = run.seconds - t;
    if (t >= run.checked_from * run.seconds && t <= 0.9 * run.seconds) {
      const bool near = std::fabs(shown.remaining_seconds - truth) <= run.slack;
      const bool within = shown.remaining_seconds <= run.factor * truth && shown.remaining_seconds * run.factor >= truth;
      EXPECT_TRUE(near || within) << run.name << " at " << t << ": " << text << ", truth " << truth;
    }
    // While the work moves on, the time shown counts up by no more than
    // its rounding to whole seconds or minutes.
    const double work = run.pace(t);
    if (run.factor <= 2 && last_remaining > 0 && work > last_work + 0.01) {
      EXPECT_LE(shown.remaining_seconds, last_remaining + (last_remaining >= 60 ? 60 : 1))
          << run.name << " at " << t << ": " << text;
    }
    last_percent = shown.percent;
    last_remaining = shown.remaining_seconds;
    last_work = work;
  }
  EXPECT_GT(texts, 20) << run.name;
}

TEST(ProgressEstimate, SimulatedExportsShowTheTruthWithinTheirGoals) {
  // Work shares that are not proportional to time: the parse (the first 60 %
  // of the expected work) takes `parse` of the run, the writing the rest.
  const auto parse_fast = [](double seconds, double parse) {
    return [seconds, parse](double t) {
      const double r = std::min(t / seconds, 1.0);
      return r < parse ? r / parse * 0.6 : 0.6 + (r - parse) / (1 - parse) * 0.4;
    };
  };
  const auto even = [](double seconds) { return [seconds](double t) { return std::min(t / seconds, 1.0); }; };
  const SimulatedRun runs[] = {
      {"an estimate on time", 60, 60, even(60), 0.15, 2, 5},
      {"an estimate 30 % short", 60, 80, even(80), 0.15, 2, 5},
      {"an estimate 30 % long", 80, 60, even(60), 0.15, 2, 5},
      {"a parse faster than its share", 60, 60, parse_fast(60, 0.5), 0.15, 2, 5},
      {"an estimate far too low", 3, 40, parse_fast(40, 0.4), 0.5, 3, 8},
      {"an estimate far too high", 2200, 40, parse_fast(40, 0.4), 0.5, 3, 8},
  };
  for (const SimulatedRun& run : runs) check_simulated_run(run);
}

TEST(ProgressEstimate, StalledWorkLengthensTheTimeAndMovingWorkDoesNot) {
  ProgressEstimate p = running_with_estimate(100);
  auto ease_until = [&](double from, double to) {
    for (double t = from; t < to; t += 0.12) p.smooth_progress(at(t));
  };
  for (int i = 1; i <= 160; ++i) {
    p.report_progress(i * 0.25, at(i * 0.25));
    ease_until(i * 0.25, i * 0.25 + 0.25);
  }
  EXPECT_NEAR(state(p).shown_remaining_seconds(), 60, 3) << "on time at 40 %";
  ease_until(40.25, 60);  // no report for 20 s
  EXPECT_GT(state(p).shown_remaining_seconds(), 75) << "the same work now takes longer";
}

TEST(ProgressEstimate, WithoutEstimateTheTextKeepsUpWithTheBar) {
  ProgressEstimate p;
  p.reset_estimate(3);
  p.start_running(0);
  p.report_progress(10, at(1));
  EXPECT_EQ(p.reported_status_text(), "正在解析：3个文件，已完成10%");
  // The reports stay at 10 % for a long step: the bar eases up to them and
  // no further, and the text stays.
  for (double t = 1.12; t < 150; t += 0.12) {
    const auto step = p.smooth_progress(at(t));
    EXPECT_LE(step.bar_value, 10) << t;
    EXPECT_FALSE(step.notice_text.has_value()) << t;
  }
  EXPECT_EQ(static_cast<int>(state(p).displayed_percent()), 10);
  p.report_progress(20, at(150));
  EXPECT_EQ(p.reported_status_text(), "正在解析：3个文件，已完成20%");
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
    e.write_seconds_by_format = {{"db", 4}};
    EXPECT_EQ(p.take_estimate(e), c.taken) << c.parse << "/" << c.write;
    EXPECT_EQ(p.expected_work().write_seconds_by_format.size(), c.taken ? 1u : 0u) << "handed to the converter";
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
