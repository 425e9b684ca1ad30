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
void MMLToXlsxConverter::set_progress_bands(double parse_end, double export_end) {
  // The bands come from the callers' time estimates; a NaN there keeps the
  // band as it was instead of turning every later report into NaN.
  const ProgressBands bands =
      ProgressBands::limited(parse_end, export_end, ProgressBands{parse_end_percent, export_end_percent});
  parse_end_percent = bands.parse_end;
  export_end_percent = bands.write_end;
}

void MMLToXlsxConverter::set_expected_work(ExpectedWork expected) { expected_work = std::move(expected); }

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
  // A NaN from a caller's arithmetic must not reach the callback.
  const double p = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0);
  double mapped = p;
  const double parse_share = 1.0 - merge_share;
  switch (progress_phase) {
    case ProgressBand::parsing:
      mapped = p / 100.0 * parse_share * parse_end_percent;
      break;
    case ProgressBand::merging:
      mapped = (parse_share + p / 100.0 * merge_share) * parse_end_percent;
      break;
    case ProgressBand::summarizing:
      mapped = parse_end_percent;
      break;
    case ProgressBand::exporting:
      mapped = parse_end_percent + export_band_done(p / 100.0) * (export_end_percent - parse_end_percent);
      break;
    case ProgressBand::overall:
      break;
  }
  const double now = steady_now_seconds();
  const bool forward = mapped <= 0.0 || mapped >= 100.0 || text != last_progress_text ||
                       std::fabs(mapped - last_progress_percent) >= 0.5 || now >= last_progress_time + 0.2;
  if (!forward) return;
  last_progress_time = now;
  last_progress_percent = mapped;
  last_progress_text = text;
  progress_callback(mapped, text);
}

double MMLToXlsxConverter::export_band_done(double step_done) const {
  const double output_done = output_lead + step_done * (1.0 - output_lead);
  const int index = std::max(format_index, 0);
  if (output_share.empty()) {
    const double count = std::max(format_count, 1);
    return (output_done + index) / count;
  }
  double before = 0.0;
  for (int k = 0; k < index && k < static_cast<int>(output_share.size()); ++k) before += output_share[k];
  const double own = index < static_cast<int>(output_share.size()) ? output_share[index] : 0.0;
  return std::min(before + output_done * own, 1.0);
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

namespace {

// What a chunk and a staging folder cost beside a row of the merge, measured
// on generated captures: opening and closing a staged file costs a few
// hundred rows, removing a file's staging folder some ten thousand.
constexpr std::int64_t kRowsPerChunk = 250;
constexpr std::int64_t kRowsPerFolder = 10000;

}  // namespace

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
