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

// The least remaining time a text shows, the margin a recalculated estimate
// keeps above the elapsed time. A figure with less left has run out: the
// text shows the percentage alone rather than "1 秒" while the export goes on.
constexpr double kLeastRemainingSeconds = 0.5;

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
  parse_end_percent = 70.0;
  write_end_percent = 95.0;
  export_file_count = file_count;
}

bool ProgressEstimate::take_estimate(const ParseTimeEstimate& estimate) {
  if (!(estimate.parse_seconds > 0 || estimate.write_seconds > 0)) return false;
  est_parse_seconds = estimate.parse_seconds;
  est_write_seconds = estimate.write_seconds;
  est_fixed_seconds = estimate.fixed_seconds;
  parse_end_percent = estimate.parse_end_percent;
  write_end_percent = estimate.write_end_percent;
  return true;
}

void ProgressEstimate::report_progress(double percent, std::int64_t now_ns) {
  reported_percent = clamp_percent(percent);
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

void ProgressEstimate::enter_phase(ConversionPhase entered, std::int64_t now_ns) {
  if (entered != phase) {
    phase_started_seconds = seconds_since_start(now_ns);
    phase_start_percent = reported_percent;
  }
  phase = entered;
  last_shown_percent = -1;
}

void ProgressEstimate::start_running(std::int64_t now_ns) {
  displayed_percent = 1.0;
  reported_percent = 0.0;
  est_total_seconds = estimate_seconds();
  shown_remaining_seconds = -1.0;
  calib_percent = projected_total_seconds = 0.0;
  rate_known = false;
  last_tick_ns = run_started_ns = now_ns;
  phase = ConversionPhase::parsing;
  last_shown_percent = highest_shown_percent = -1;
  remaining_from_pace = false;
  phase_started_seconds = phase_start_percent = 0.0;
  estimate_at_floor = false;
}

void ProgressEstimate::reset_idle() {
  displayed_percent = reported_percent = est_total_seconds = 0.0;
  calib_percent = projected_total_seconds = 0.0;
  shown_remaining_seconds = -1.0;
  rate_known = false;
  last_tick_ns = 0;
  est_parse_seconds = est_write_seconds = est_fixed_seconds = 0.0;
  phase = ConversionPhase::parsing;
  last_shown_percent = highest_shown_percent = -1;
  remaining_from_pace = false;
  phase_started_seconds = phase_start_percent = 0.0;
  estimate_at_floor = false;
}

void ProgressEstimate::calibrate_progress_rate(double elapsed_seconds) {
  if (reported_percent >= 3.0 && reported_percent - calib_percent > 0.05) {
    // The whole run's pace said "1 秒" through a writing phase that reports
    // little after a parse that filled its band fast: the pace is this phase's.
    const double phase_done = reported_percent - phase_start_percent;
    if (!(phase_done > 0.0)) return;
    calib_percent = reported_percent;
    rate_known = true;
    projected_total_seconds = phase_started_seconds + (elapsed_seconds - phase_started_seconds) *
                                                          (100.0 - phase_start_percent) / phase_done;
  }
}

ProgressEstimate::SmoothStep ProgressEstimate::smooth_progress(std::int64_t now_ns) {
  const double t = seconds_since_start(now_ns);
  const double dt = static_cast<double>(now_ns - last_tick_ns) / 1e9;
  last_tick_ns = now_ns;
  SmoothStep result;
  result.alpha = 1.0 - std::exp(-2.0 * std::max(dt, 0.001));

  double target = 0.0;
  const double e = estimate_seconds();
  if (e > 0.0) {
    calibrate_progress_rate(t);
    if (rate_known) {
      const double base = est_total_seconds > 0.0 ? est_total_seconds : e;
      const double w = 0.75 * std::min(t / 20.0, 1.0);
      const double blend = w * projected_total_seconds + (1.0 - w) * e;
      double c = 0.85 * base + 0.15 * blend;
      c = std::max(std::min(c, 1.1 * base), 0.9 * base);
      c = std::min(c, 6.0 * e + 60.0);
      const double least_total = std::max(t + kLeastRemainingSeconds, 1.0);
      estimate_at_floor = c < least_total;
      est_total_seconds = std::max(c, least_total);
    }
    const double total = est_total_seconds > 0.0 ? est_total_seconds : e;
    target = std::clamp(t * 100.0 / total, 0.0, 99.0);
  } else {
    target = std::clamp((1.0 - std::exp(-t / 150.0)) * 92.0, 0.0, 92.0);
  }

  // The bar also catches up with a percentage the text has shown: a
  // recalculated estimate lowers the time's target, and the text, which never
  // goes back, would otherwise stay ahead of a bar that stopped short of it.
  const double goal = std::min(std::max({reported_percent, target, static_cast<double>(highest_shown_percent)}), 99.0);
  displayed_percent = std::max(displayed_percent + (goal - displayed_percent) * result.alpha, displayed_percent);
  if (goal - displayed_percent > 0.0 && goal - displayed_percent < 0.05) displayed_percent = goal;
  result.bar_value = bar_percent();
  result.notice_text = update_estimate_display(result.alpha, now_ns);
  return result;
}

std::optional<std::string> ProgressEstimate::update_estimate_display(double blend, std::int64_t now_ns) {
  if (!has_estimate()) {
    // Time alone moves the bar on toward 92 % while the reports lag: the
    // reports' text follows it instead of staying behind it.
    if (last_shown_percent < 0 || bar_percent() <= last_shown_percent) return std::nullopt;
    return status_text(bar_percent(), 0);
  }
  const double t = seconds_since_start(now_ns);
  const double total = est_total_seconds > 0.0 ? est_total_seconds : estimate_seconds();
  const double time_percent = std::min(t * 100.0 / total, 99.0);
  const bool by_pace = reports_set_pace(time_percent);
  const int percent = text_percent(static_cast<int>(time_percent));
  const double left = by_pace ? projected_total_seconds - t : total - t;
  // A figure whose time has been used up while the export goes on is not
  // repeated: an estimate far too low said "1 秒" for over a minute.
  const bool ahead = left >= kLeastRemainingSeconds && (by_pace || !estimate_at_floor);
  double remaining = ahead ? left : 0.0;
  const double prev = shown_remaining_seconds;
  // The reports' figure replaces the estimate's at once: eased from an
  // estimate far too high, the text still said minutes when the export ended.
  // A figure ahead again after the percentage alone is shown as it is.
  const bool takes_over = by_pace && !remaining_from_pace;
  if (ahead && prev > 0.0 && blend > 0.0 && !takes_over) {
    const double step = std::max(0.05 * prev, 1.0);
    remaining = std::clamp(prev + (remaining - prev) * blend, prev - step, prev + step);
  }
  if (percent != last_shown_percent || prev < 0.0 || whole_seconds(remaining) != whole_seconds(prev)) {
    shown_remaining_seconds = remaining;
    remaining_from_pace = by_pace;
    return status_text(percent, remaining);
  }
  return std::nullopt;
}

bool ProgressEstimate::reports_set_pace(double time_percent) const {
  if (!rate_known || !(reported_percent > time_percent)) return false;
  // Once taken, the pace holds while the reports stay ahead: the shown time
  // does not flip between two sources as the bar's integer meets the estimate's.
  return remaining_from_pace || bar_percent() > static_cast<int>(time_percent);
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
