// Progress easing, rate calibration and the estimate texts.
#include "app/tasks/progress_estimate.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "cloud/cloud_client.h"
#include "foundation/rounding.h"
#include "foundation/time_helpers.h"

namespace mml::app {

namespace {

// The least remaining time a text shows while the export runs: a time is
// always shown with an estimate, never "0 秒".
constexpr double kLeastRemainingSeconds = 1.0;
// Below this share of the work done the observed speed is mostly start-up
// noise, and the estimate alone speaks; from the second share on the
// projection stays within half and twice the observed speed's.
constexpr double kLeastObservedShare = 0.02;
constexpr double kTrustedObservedShare = 0.05;
// The observed speed takes over from the estimate by this time or by this
// share of the work, whichever comes first.
constexpr double kBlendSeconds = 20.0;
// Beside the engine's corrected price of the work left, the recent speed's
// say once the blend is done.
constexpr double kRepricedObservedWeight = 0.25;
constexpr double kBlendShare = 0.5;
// Seconds without a report that moved the work: the work has stalled, and
// the remaining time may grow.
constexpr double kStallSeconds = 2.0;
// The speed of the work under way is taken over the reports of the last
// quarter of the run, at least of the last few seconds: the steps of a run
// seldom go at the same speed against their estimates.
constexpr double kRecentShare = 0.25;
constexpr double kLeastRecentSeconds = 5.0;
// The bar eases toward the work's share to hide the steps between reports,
// closing this much of its gap per second (e-fold): it trails the work by
// its pace over 1/8 s. At 2 per second it trailed by half a second's pace,
// which in an export of a few seconds put it 15 points behind the work.
constexpr double kBarEasePerSecond = 8.0;

}  // namespace

std::string format_duration_text(double seconds) {
  const std::int64_t n = whole_seconds(std::max(seconds, 0.0));
  if (n > 59) {
    const std::int64_t minutes = std::max<std::int64_t>(whole_seconds(seconds / 60.0), 1);
    return std::to_string(minutes) + " 分钟";
  }
  return std::to_string(n) + " 秒";
}

std::string progress_status_text(const std::string& label, int file_count, double percent,
                                 double remaining_seconds) {
  const double p = std::clamp(percent, 0.0, 100.0);
  std::string text = label + "：" + std::to_string(std::max(file_count, 0)) + "个文件，已完成" +
                     std::to_string(whole_percent(p)) + "%";
  if (remaining_seconds > 0) text += "，预计剩余耗时约" + format_duration_text(remaining_seconds);
  return text;
}

std::string estimate_source_label(const std::string& source) {
  static const std::map<std::string, std::string> labels = {
      {"preferred", "云服务器预选"},         {"device_same", "本机同版本"},
      {"global_same", "全终端同版本"},       {"device_prev", "本机上一版本"},
      {"global_prev", "全终端上一版本"},     {"device_latest", "本机其他版本(最新)"},
      {"global_latest", "全终端其他版本(最新)"}, {"device", "本机累计"},
      {"global", "全终端累计"},              {"local", "本机本地累计"},
  };
  auto it = labels.find(source);
  return it == labels.end() ? "历史数据" : it->second;
}

double clamp_percent(double percent) {
  if (std::isnan(percent)) return 0.0;
  return std::clamp(percent, 0.0, 100.0);
}

double ProgressEstimate::estimate_seconds() const {
  return est_parse_seconds + est_write_seconds + est_fixed_seconds;
}

std::string ProgressEstimate::phase_label() const {
  switch (phase) {
    case ConversionPhase::writing:
      return "正在写入文件";
    case ConversionPhase::parsing:
      break;
  }
  return "正在解析";
}

double ProgressEstimate::seconds_since_start(std::int64_t now_ns) const {
  return static_cast<double>(now_ns - run_started_ns) / 1e9;
}

void ProgressEstimate::reset_estimate(int file_count) {
  est_parse_seconds = est_write_seconds = est_fixed_seconds = 0.0;
  expected = ExpectedWork();
  parse_end_percent = ProgressBands::kDefaultParseEnd;
  write_end_percent = ProgressBands::kDefaultWriteEnd;
  export_file_count = file_count;
}

bool ProgressEstimate::take_estimate(const ParseTimeEstimate& estimate) {
  if (!(estimate.parse_seconds > 0 || estimate.write_seconds > 0)) return false;
  est_parse_seconds = estimate.parse_seconds;
  est_write_seconds = estimate.write_seconds;
  est_fixed_seconds = estimate.fixed_seconds;
  expected = {estimate.parse_seconds, estimate.write_seconds, estimate.write_seconds_by_format};
  parse_end_percent = estimate.parse_end_percent;
  write_end_percent = estimate.write_end_percent;
  return true;
}

void ProgressEstimate::report_progress(double percent, std::int64_t now_ns, double work_left) {
  reported_percent = clamp_percent(percent);
  work_left_seconds = std::isfinite(work_left) ? work_left : -1.0;
  calibrate_progress_rate(seconds_since_start(now_ns));
}

std::string ProgressEstimate::reported_status_text() {
  return status_text(text_percent(static_cast<int>(reported_percent)), 0);
}

int ProgressEstimate::bar_percent() const { return static_cast<int>(displayed_percent); }

int ProgressEstimate::text_percent(int percent) const {
  return std::max({percent, bar_percent(), highest_shown_percent});
}

std::string ProgressEstimate::status_text(int percent, double remaining_seconds) {
  last_shown_percent = percent;
  highest_shown_percent = std::max(highest_shown_percent, percent);
  return progress_status_text(phase_label(), export_file_count, percent, remaining_seconds);
}

void ProgressEstimate::enter_phase(ConversionPhase entered, std::int64_t /*now_ns*/) {
  // The parse's speed says nothing of the writing's: the speed of the work
  // under way is measured from the phase's start.
  if (entered != phase) recent_work.clear();
  phase = entered;
  last_shown_percent = -1;
}

void ProgressEstimate::start_running(std::int64_t now_ns) {
  displayed_percent = 1.0;
  reported_percent = 0.0;
  work_left_seconds = -1.0;
  shown_remaining_seconds = -1.0;
  calib_percent = calib_seconds = 0.0;
  recent_work.clear();
  projected_total_seconds = estimate_seconds();
  last_tick_ns = run_started_ns = now_ns;
  phase = ConversionPhase::parsing;
  last_shown_percent = highest_shown_percent = -1;
}

void ProgressEstimate::reset_idle() {
  displayed_percent = reported_percent = 0.0;
  work_left_seconds = -1.0;
  calib_percent = calib_seconds = projected_total_seconds = 0.0;
  recent_work.clear();
  shown_remaining_seconds = -1.0;
  last_tick_ns = 0;
  est_parse_seconds = est_write_seconds = est_fixed_seconds = 0.0;
  expected = ExpectedWork();
  phase = ConversionPhase::parsing;
  last_shown_percent = highest_shown_percent = -1;
}

double ProgressEstimate::work_done_share() const {
  // The engine's reports end at the write band's end; what lies beyond it is
  // the estimate's fixed overhead, spent around the engine's work.
  return ProgressBands{parse_end_percent, write_end_percent}.work_of_percent(reported_percent);
}

double ProgressEstimate::projected_remaining_seconds(double t) const {
  const double f = work_done_share();
  // The engine re-prices the work left as its steps show their cost; the
  // fixed overhead is spent around the work, most of it at its end.
  const bool repriced = work_left_seconds >= 0.0;
  const double by_estimate =
      repriced ? work_left_seconds + (1.0 - f) * est_fixed_seconds : (1.0 - f) * estimate_seconds();
  if (f < kLeastObservedShare || !(t > 0.0)) return by_estimate;
  // Work left at the speed seen: seconds spent per share of the work done,
  // over the recent reports when they moved it, else over the whole run.
  double spent = t;
  double done = f;
  if (!recent_work.empty() && f - recent_work.front().second > 0.005) {
    spent = t - recent_work.front().first;
    done = f - recent_work.front().second;
  }
  const double observed = (1.0 - f) * spent / done;
  if (repriced) {
    // The price knows the steps ahead, which the recent speed does not.
    const double w = kRepricedObservedWeight * std::min(t / kBlendSeconds, 1.0);
    return w * observed + (1.0 - w) * by_estimate;
  }
  // The estimate keeps some say until the work is done: it knows how long
  // the steps still ahead take.
  const double w = 0.75 * std::min(std::max(t / kBlendSeconds, f / kBlendShare), 1.0) + 0.25 * f;
  double remaining = w * observed + (1.0 - w) * by_estimate;
  if (f >= kTrustedObservedShare) remaining = std::clamp(remaining, 0.5 * observed, 2.0 * observed);
  return remaining;
}

void ProgressEstimate::calibrate_progress_rate(double elapsed_seconds) {
  if (!has_estimate() || !(reported_percent - calib_percent > 0.05)) return;
  calib_percent = reported_percent;
  calib_seconds = elapsed_seconds;
  // The oldest report kept is the last one before the recent window began.
  const double window_start = elapsed_seconds - std::max(kRecentShare * elapsed_seconds, kLeastRecentSeconds);
  while (recent_work.size() >= 2 && recent_work[1].first <= window_start) recent_work.pop_front();
  projected_total_seconds = elapsed_seconds + projected_remaining_seconds(elapsed_seconds);
  recent_work.emplace_back(elapsed_seconds, work_done_share());
}

bool ProgressEstimate::work_stalled(double t) const { return t - calib_seconds >= kStallSeconds; }

double ProgressEstimate::remaining_target(double t) const {
  // Between reports the projection counts down; once the reports stop
  // moving, the time spent on the same work lengthens it.
  const double remaining = work_stalled(t) ? projected_remaining_seconds(t) : projected_total_seconds - t;
  return std::max(remaining, kLeastRemainingSeconds);
}

ProgressEstimate::SmoothStep ProgressEstimate::smooth_progress(std::int64_t now_ns) {
  const double dt = static_cast<double>(now_ns - last_tick_ns) / 1e9;
  last_tick_ns = now_ns;
  SmoothStep result;
  result.alpha = 1.0 - std::exp(-2.0 * std::max(dt, 0.001));

  // The reports are the share of the work done, with an estimate or with the
  // measured costs standing in for one; a guess from the clock would run
  // ahead of the work on a slow machine.
  const double goal = std::min(std::max(reported_percent, static_cast<double>(highest_shown_percent)),
                                ProgressBands::kMostWhileRunning);
  const double bar_alpha = 1.0 - std::exp(-kBarEasePerSecond * std::max(dt, 0.001));
  displayed_percent = std::max(displayed_percent + (goal - displayed_percent) * bar_alpha, displayed_percent);
  if (goal - displayed_percent > 0.0 && goal - displayed_percent < 0.05) displayed_percent = goal;
  result.bar_value = bar_percent();
  result.notice_text = update_estimate_display(result.alpha, now_ns);
  return result;
}

std::optional<std::string> ProgressEstimate::update_estimate_display(double blend, std::int64_t now_ns) {
  if (!has_estimate()) {
    if (last_shown_percent < 0 || bar_percent() <= last_shown_percent) return std::nullopt;
    return status_text(bar_percent(), 0);
  }
  const double t = seconds_since_start(now_ns);
  const int percent = text_percent(bar_percent());
  double remaining = remaining_target(t);
  const double prev = shown_remaining_seconds;
  if (prev > 0.0 && blend > 0.0) {
    // While the work moves forward the time does not count up for a
    // projection a little above it, only for one well above it.
    if (remaining > prev && !work_stalled(t) && remaining < 1.15 * prev + 1.0) remaining = prev;
    const double step = std::max(0.05 * prev, 1.0);
    remaining = std::clamp(prev + (remaining - prev) * blend, prev - step, prev + step);
    remaining = std::max(remaining, kLeastRemainingSeconds);
  }
  if (percent != last_shown_percent || prev < 0.0 || whole_seconds(remaining) != whole_seconds(prev)) {
    shown_remaining_seconds = remaining;
    return status_text(percent, remaining);
  }
  return std::nullopt;
}

int scan_progress_target(const ScanProgressInfo& progress) {
  const double completed = progress.completed;
  const double total = progress.total;
  double percent = 0.0;
  if (progress.percent) {
    percent = *progress.percent;
  } else if (total >= 1.0) {
    percent = whole_percent(completed * 100.0 / total);
  }
  return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

void ScanEasing::start(std::int64_t now_ns) {
  scan_displayed_percent = 0.0;
  scan_tick_ns = now_ns;
}

int ScanEasing::step(int target, std::int64_t now_ns) {
  const double old = scan_displayed_percent;
  const double dt = static_cast<double>(now_ns - scan_tick_ns) / 1e9;
  double value = 0.0;
  if (dt > 0.0) {
    value = std::max(old + (target - old) * (1.0 - std::exp(-2.0 * dt)), old);
    if (target - value > 0.0 && target - value < 0.05) value = target;
    scan_tick_ns = now_ns;
  } else {
    value = std::max(static_cast<double>(target), old);
  }
  scan_displayed_percent = value;
  return whole_percent(value);
}

std::string scan_progress_text(std::int64_t completed, std::int64_t total, int shown) {
  return "正在扫描报表：" + std::to_string(completed) + "/" + std::to_string(total) + " 个文件（" +
         std::to_string(shown) + "%）";
}

}  // namespace mml::app
