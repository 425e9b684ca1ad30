// Progress bands, mapping, throttle, per-file byte progress and duration texts
// (see conversion_progress.h).
#include "conversion/conversion_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "conversion/converter.h"
#include "foundation/encoding.h"
#include "foundation/time_helpers.h"

namespace mml {

namespace {

// A step that has run this long, and done this share of its work, shows its
// speed: the price of what is left is corrected by it, at most this often.
constexpr double kLeastObservedSeconds = 1.0;
constexpr double kLeastObservedDone = 0.1;
constexpr double kObserveEverySeconds = 1.0;
// The throttle: a report within this time of the last one, with its text
// and less than this many points on, does not reach the callback.
constexpr double kThrottleSeconds = 0.2;
constexpr double kThrottlePoints = 0.5;
// The priced steps before the outputs: the parse of the files, their merge.
constexpr std::size_t kParseStep = 0;
constexpr std::size_t kMergeStep = 1;
constexpr std::size_t kFirstOutputStep = 2;

}  // namespace

ConversionProgress::ConversionProgress(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return work_now_seconds(); })) {}

void ConversionProgress::set_bands(double parse_end, double write_end) {
  // The bands come from the callers' time estimates; a NaN there keeps the
  // band as it was instead of turning every later report into NaN.
  bands_ = ProgressBands::limited(parse_end, write_end, bands_);
}

void ConversionProgress::price(const std::vector<ExportFormat>& outputs, std::int64_t bytes, int file_count) {
  const RunPrices prices = price_run(expected_, bytes, file_count, outputs);
  // Each step takes the seconds it is priced at, with an estimate or
  // without. The estimate's parse band is no price: it is held within its
  // limits and its phases have a least length, so a parse of 96 % of a run
  // (many small files to CSV) shows there as 90 % beside a writing of half
  // a second, and a parse priced to fill that band would be a third of its
  // time; the time a request's checks took before it then counted as most
  // of the job.
  if (!expected_.known()) bands_.parse_end = prices.bands(bands_.write_end).parse_end;
  std::vector<double> steps = {prices.parse_seconds, prices.merge_seconds};
  steps.insert(steps.end(), prices.write_seconds.begin(), prices.write_seconds.end());
  prices_ = RunRepricing(std::move(steps), bands_.write_end, 0.0, kFirstOutputStep);
  priced_ = true;
  phase_ = ProgressBand::overall;
  step_open_ = false;
  highest_percent_ = 0.0;
  seconds_left_ = prices_.seconds_left(kParseStep, 0.0);
  output_index_ = 0;
  output_count_ = std::max(static_cast<int>(outputs.size()), 1);
  output_lead_ = 0.0;
}

std::size_t ConversionProgress::step_index() const {
  switch (phase_) {
    case ProgressBand::parsing:
      return kParseStep;
    case ProgressBand::merging:
      return kMergeStep;
    case ProgressBand::summarizing:
      return kFirstOutputStep;
    case ProgressBand::exporting:
      return kFirstOutputStep + static_cast<std::size_t>(std::max(output_index_, 0));
    case ProgressBand::overall:
      break;
  }
  return kParseStep;
}

double ConversionProgress::step_done(double step_percent) const {
  const double p = std::isnan(step_percent) ? 0.0 : std::clamp(step_percent, 0.0, 100.0) / 100.0;
  switch (phase_) {
    case ProgressBand::summarizing:
      return 0.0;
    case ProgressBand::exporting:
      return output_lead_ + p * (1.0 - output_lead_);
    case ProgressBand::parsing:
    case ProgressBand::merging:
    case ProgressBand::overall:
      break;
  }
  return p;
}

void ConversionProgress::end_step() {
  if (!step_open_) return;
  step_open_ = false;
  if (!priced_) return;
  prices_.observe(step_index(), 1.0, clock_() - step_started_);
}

void ConversionProgress::enter(ProgressBand band) {
  end_step();
  if (band == ProgressBand::parsing && phase_ == ProgressBand::overall) {
    if (run_started_) {
      before_work_ = std::max(clock_() - *run_started_, 0.0);
      if (priced_) prices_.spend(before_work_);
    }
    // The start given is of the run this parse begins: a later run on the
    // same progress (the converter used again) would count this one's time
    // as its own.
    run_started_.reset();
  }
  phase_ = band;
  output_lead_ = 0.0;
  step_open_ = band == ProgressBand::parsing || band == ProgressBand::merging;
  step_started_ = last_observed_ = clock_();
}

void ConversionProgress::leave_out(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0.0) return;
  step_started_ += seconds;
  last_observed_ += seconds;
  if (run_started_) *run_started_ += seconds;
}

void ConversionProgress::enter_output(int index, int count) {
  end_step();
  phase_ = ProgressBand::exporting;
  output_index_ = index;
  output_count_ = std::max(count, 1);
  output_lead_ = 0.0;
  step_open_ = true;
  step_started_ = last_observed_ = clock_();
}

double ConversionProgress::percent_of(double step_percent) const {
  const double p = std::isnan(step_percent) ? 0.0 : std::clamp(step_percent, 0.0, 100.0);
  if (phase_ == ProgressBand::overall) return p;
  if (priced_) return std::max(prices_.percent(step_index(), step_done(p)), highest_percent_);
  // Unpriced: the parse fills its band, the outputs share the rest alike.
  const double done = step_done(p);
  double mapped = bands_.parse_end;
  if (phase_ == ProgressBand::parsing) {
    mapped = done * bands_.parse_end;
  } else if (phase_ == ProgressBand::exporting) {
    mapped += (output_index_ + done) / output_count_ * (bands_.write_end - bands_.parse_end);
  }
  return std::max(std::min(mapped, bands_.write_end), highest_percent_);
}

std::optional<double> ConversionProgress::forward(double step_percent, const std::u32string& text) {
  const double now = clock_();
  const double p = std::isnan(step_percent) ? 0.0 : std::clamp(step_percent, 0.0, 100.0);
  // A step that shows its speed re-prices what is left of the run.
  if (priced_ && step_open_ && phase_ != ProgressBand::overall) {
    const double done = step_done(p);
    if (done >= kLeastObservedDone && done < 1.0 && now - step_started_ >= kLeastObservedSeconds &&
        now - last_observed_ >= kObserveEverySeconds) {
      prices_.observe(step_index(), done, now - step_started_);
      last_observed_ = now;
    }
  }
  const double mapped = percent_of(p);
  if (phase_ != ProgressBand::overall) {
    highest_percent_ = std::max(highest_percent_, mapped);
    if (priced_) seconds_left_ = prices_.seconds_left(step_index(), step_done(p));
  }
  const bool pass = mapped <= 0.0 || mapped >= 100.0 || text != last_text_ ||
                    std::fabs(mapped - last_percent_) >= kThrottlePoints || now >= last_time_ + kThrottleSeconds;
  if (!pass) return std::nullopt;
  last_time_ = now;
  last_percent_ = mapped;
  last_text_ = text;
  return mapped;
}

void MMLToXlsxConverter::set_progress_bands(double parse_end, double export_end) {
  progress.set_bands(parse_end, export_end);
}

void MMLToXlsxConverter::set_expected_work(ExpectedWork expected) { progress.set_expected_work(std::move(expected)); }

void MMLToXlsxConverter::set_stop_check(StopCheck stop) { stop_check_ = std::move(stop); }

void MMLToXlsxConverter::check_stop() const { ask_stop(stop_check_); }

std::exception_ptr MMLToXlsxConverter::stop_asked() const {
  try {
    check_stop();
  } catch (const Stopped&) {
    return std::current_exception();
  } catch (...) {
    // Only a Stopped tells of a stop; the run's own error leaves it.
  }
  return nullptr;
}

StopCheck MMLToXlsxConverter::loop_stop_check() const { return stop_check_; }

void MMLToXlsxConverter::report_progress(double percent, const std::u32string& text) {
  check_stop();
  const std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
  if (!progress_callback) return;
  if (const std::optional<double> mapped = progress.forward(percent, text)) progress_callback(*mapped, text);
}

void ConverterAccess::report_progress(MMLToXlsxConverter& converter, double percent, const std::u32string& text) {
  converter.report_progress(percent, text);
}

FileParseProgress::FileParseProgress(std::vector<std::int64_t> sizes, int parse_workers, Report report)
    : sizes_(std::move(sizes)), parse_workers_(parse_workers), report_(std::move(report)) {
  for (std::int64_t& size : sizes_) {
    size = std::max<std::int64_t>(size, 1);
    total_bytes_ += size;
  }
  done_per_file_.assign(sizes_.size(), 0);
}

void FileParseProgress::report_file_progress(int index, std::int64_t bytes, bool finished) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= sizes_.size()) return;
  const std::size_t i = static_cast<std::size_t>(index);
  const std::int64_t b = std::clamp<std::int64_t>(bytes, 0, sizes_[i]);
  bytes_done_ += std::max<std::int64_t>(0, b - done_per_file_[i]);
  done_per_file_[i] = std::max(done_per_file_[i], b);
  if (finished) {
    bytes_done_ += std::max<std::int64_t>(0, sizes_[i] - done_per_file_[i]);
    done_per_file_[i] = sizes_[i];
    ++files_completed_;
  }
  const double percent =
      total_bytes_ == 0 ? 100.0 : static_cast<double>(bytes_done_) * 100.0 / static_cast<double>(total_bytes_);
  const std::string counts = std::to_string(files_completed_) + "/" + std::to_string(sizes_.size());
  const std::u32string text = std::u32string(U"正在") + (parse_workers_ > 1 ? U"并发解析" : U"解析") +
                              U"，已完成 " + utf8_to_utf32(counts) + U" 个文件";
  if (report_) report_(percent, text);
}

MergeProgress::MergeProgress(std::int64_t rows, std::int64_t chunks, int file_count, Report report)
    : units_(std::max<std::int64_t>(rows + kRowsPerChunk * chunks + kRowsPerFolder * file_count, 1)),
      text_(U"正在整合 " + utf8_to_utf32(std::to_string(file_count)) + U" 个文件的解析结果..."),
      report_(std::move(report)) {}

void MergeProgress::add(std::int64_t rows, std::int64_t chunks, std::int64_t folders) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::int64_t units = rows + kRowsPerChunk * chunks + kRowsPerFolder * folders;
  done_ = std::min(done_ + std::max<std::int64_t>(units, 0), units_);
  if (report_) report_(percent_locked(), text_);
}

void MergeProgress::more(std::int64_t rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (rows <= 0) return;
  base_percent_ = percent_locked();
  base_done_ = done_;
  units_ += rows;
}

double MergeProgress::percent_locked() const {
  const auto left = static_cast<double>(units_ - base_done_);
  if (left <= 0.0) return 100.0;
  return base_percent_ + static_cast<double>(done_ - base_done_) * (100.0 - base_percent_) / left;
}

std::string format_duration(double seconds) {
  struct Unit {
    const char* name;
    double seconds;
  };
  static const Unit kUnits[] = {{"天", 86400.0}, {"小时", 3600.0}, {"分钟", 60.0}, {"秒", 1.0}};
  const double s = std::max(seconds, 0.0);
  const Unit* unit = &kUnits[3];
  for (const Unit& u : kUnits) {
    if (s >= u.seconds) {
      unit = &u;
      break;
    }
  }
  const double v = s / unit->seconds;
  const char* format = v >= 100.0 ? "%.0f%s" : (v >= 10.0 ? "%.1f%s" : "%.2f%s");
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v, unit->name);
  return buffer;
}

}  // namespace mml
