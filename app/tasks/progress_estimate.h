// Progress and estimate display: the state that turns the engine's progress
// reports and the cloud client's duration estimate into a bar that
// moves smoothly and never goes backwards, the notice-bar texts with the
// percentage and the remaining time, and the easing of the scan percentage.
//
// Everything here is plain state plus arithmetic on an injected steady-clock
// time in nanoseconds, so the window calls it with the real clock and the
// tests with a made-up one.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "app/tasks/event_channel.h"
#include "conversion/conversion_progress.h"
#include "engine/conversion_phase.h"
#include "engine/price_list.h"
#include "engine/progress_bands.h"

namespace mml {
struct ParseTimeEstimate;
}  // namespace mml

namespace mml::app {

// "N 秒" up to 59 s (after rounding), else "M 分钟" (at least 1).
std::string format_duration_text(double seconds);
// label + "：" + count + "个文件，已完成" + percent + "%" [+ "，预计剩余耗时约" + duration].
std::string progress_status_text(const std::string& label, int file_count, double percent,
                                 double remaining_seconds);
// The user-facing name of a statistics source; "历史数据" for any unknown key.
std::string estimate_source_label(const std::string& source);

// An engine percentage clamped to 0..100.
double clamp_percent(double percent);

// The estimate state of one export: the bands and estimated parts, the
// engine's reported percentage, the eased bar and the shown remaining time.
//
// The engine reports the share of the export's expected work that is done
// (its bands divided by expected seconds), so with an estimate the bar
// follows the reports, and the remaining time is the work left at the speed
// observed so far: work left x (seconds spent / expected seconds of the work
// done), blended with the estimate early in the run.
class ProgressEstimate {
 public:
  // E: the sum of the three estimated parts; an export has an estimate when E > 0.
  double estimate_seconds() const;
  bool has_estimate() const { return estimate_seconds() > 0.0; }
  // "正在写入文件" while writing, "正在解析" otherwise.
  std::string phase_label() const;
  double seconds_since_start(std::int64_t now_ns) const;

  // Start of an export: estimate parts zero, bands 70 and 95.
  void reset_estimate(int file_count);
  // The server's estimate of an export, taken when it has a parse or a write
  // part (its three parts, the per-format write seconds and the two bands);
  // returns whether it was taken.
  bool take_estimate(const ParseTimeEstimate& estimate);
  // Whether the estimate taken has a parse or a write part.
  bool has_parse_or_write_estimate() const { return est_parse_seconds > 0 || est_write_seconds > 0; }
  // What the estimate taken expects of each step, for the converter's bands.
  const ExpectedWork& expected_work() const { return expected; }
  // Where the parse and the write phases end on the bar.
  double parse_band_end() const { return parse_end_percent; }
  double write_band_end() const { return write_end_percent; }
  // The engine's percentage (clamped), with the remaining time projected from
  // it; work_left_seconds is the engine's corrected price of the work left
  // (negative when it has none).
  void report_progress(double percent, std::int64_t now_ns, double work_left_seconds = -1.0);
  // The status text of the reported percentage, for an export without an
  // estimate; the percentage shown is never below the bar's.
  std::string reported_status_text();
  // The label of the next estimate text follows the phase entered, and the
  // speed of the work is measured anew from there.
  void enter_phase(ConversionPhase entered, std::int64_t now_ns);
  // The running state of a determinate task (bar at 1, clocks at now).
  void start_running(std::int64_t now_ns);
  // Back to idle; the bands and the file count stay.
  void reset_idle();

  // With an estimate, on a report that moved: the run's projected total
  // from the work done so far.
  void calibrate_progress_rate(double elapsed_seconds);
  // The remaining seconds projected at `elapsed_seconds` with the work done
  // at the reported percentage: the engine's corrected price of the work
  // left, with the speed of the recent reports beside it; without that
  // price, the work left at the speed of the recent reports, blended with
  // the estimate early in the run.
  double projected_remaining_seconds(double elapsed_seconds) const;

  struct SmoothStep {
    int bar_value = 0;  // displayed_percent truncated
    double alpha = 0.0;  // the blend handed to update_estimate_display
    std::optional<std::string> notice_text;  // from update_estimate_display
  };
  // One 120 ms easing step. The bar's goal is never below a percentage the
  // text has shown in this run, so the two meet again once the bar has eased.
  SmoothStep smooth_progress(std::int64_t now_ns);

  // The notice text when it has to change, else nothing. With an estimate its
  // percentage is the bar's and it always shows a remaining time, which moves
  // toward the projection by `blend` (at most 5 % or 1 s a call) and rises
  // only when the work has stalled or the projection is well above it.
  // Without an estimate the progress reports write the text, and this only
  // brings it up to the bar should the bar pass it.
  std::optional<std::string> update_estimate_display(double blend, std::int64_t now_ns);

 private:
  friend struct ProgressEstimateProbe;

  // The bar's value: displayed_percent truncated.
  int bar_percent() const;
  // A percentage for the text: at least the bar's and the highest shown in this run.
  int text_percent(int percent) const;
  std::string status_text(int percent, double remaining_seconds);
  // The share of the engine's work done (0..1): its percentage within its bands.
  double work_done_share() const;
  // The remaining time the text moves toward at `elapsed_seconds`.
  double remaining_target(double elapsed_seconds) const;
  // Whether no report has moved the work on for a while.
  bool work_stalled(double elapsed_seconds) const;

  double est_parse_seconds = 0.0;
  double est_write_seconds = 0.0;
  double est_fixed_seconds = 0.0;
  ExpectedWork expected;
  double parse_end_percent = ProgressBands::kDefaultParseEnd;
  double write_end_percent = ProgressBands::kDefaultWriteEnd;
  std::int64_t run_started_ns = 0;
  ConversionPhase phase = ConversionPhase::parsing;
  int export_file_count = 0;
  int last_shown_percent = -1;
  double displayed_percent = 0.0;
  double reported_percent = 0.0;
  // The engine's price of the work left at the last report; negative if none.
  double work_left_seconds = -1.0;
  double shown_remaining_seconds = -1.0;
  // The reported percentage and the time of the last projection.
  double calib_percent = 0.0;
  double calib_seconds = 0.0;
  // The recent reports of this phase that moved: seconds since the start
  // and share of the work done, oldest first, for the speed of the work
  // under way.
  std::deque<std::pair<double, double>> recent_work;
  // The run's total duration projected then.
  double projected_total_seconds = 0.0;
  std::int64_t last_tick_ns = 0;
  // The highest percentage a text showed in this run (the texts never go back).
  int highest_shown_percent = -1;
};

// The target percentage of a scan's progress: its percentage, else from its
// counts, within 0..100.
int scan_progress_target(const ScanProgressInfo& progress);

// The eased scan percentage (never falling) and its last step time.
struct ScanEasing {
  double scan_displayed_percent = 0.0;
  std::int64_t scan_tick_ns = 0;

  void start(std::int64_t now_ns);
  // Moves toward target; returns the shown percentage (rounded half up).
  int step(int target, std::int64_t now_ns);
};

// "正在扫描报表：" + completed + "/" + total + " 个文件（" + shown + "%）".
std::string scan_progress_text(std::int64_t completed, std::int64_t total, int shown);

}  // namespace mml::app
