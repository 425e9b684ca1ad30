// The price list (see price_list.h).
#include "engine/price_list.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

namespace mml {

namespace {

// Costs measured on this program with generated captures on an idle
// 8-core machine (the step times of `mmltool convert` on one capture of
// 570 MB and on 10,000 captures of 10 KB, 100 MB in all); only their ratios
// matter, since a history scales them to the machine. Seconds per GiB of
// input, and per input file where a step pays for each file it handles:
// the parse opens and reads each, the merge opens each file's staged
// tables and removes its staging folder, and for small files these costs
// are most of the step's (1.7 s of parse and 2.6 s of merge for the 10,000
// captures against 4.2 s and 0.2 s for the one). On two cores the steps
// keep much the same proportions. The writers pay per row: a capture's
// banner, preamble and command echoes give no rows, some 4.5 KB of each
// (the 10,000 captures gave near half the rows per byte of the one).
constexpr double kParsePerGiB = 7.8;
constexpr double kParsePerFile = 0.0001;
constexpr double kMergePerGiB = 0.4;
constexpr double kMergePerFile = 0.00025;
// Cutting tables at the worksheet row limit copies their staged rows as
// they are: about a second on 600 MB.
constexpr double kRowLimitSplitPerGiB = 1.8;

constexpr double kRowlessGiBPerFile = 4500.0 * kBytesToGiB;
// However small the files, this share of their bytes is taken for rows.
constexpr double kLeastRowShare = 0.25;

struct WriteCost {
  double per_gib = 0.0;
};

// Writing one format; nothing for a name the list does not know.
WriteCost measured_write_cost(const std::string& format) {
  const std::optional<ExportFormat> known = parse_export_format(format);
  if (!known) return {};
  switch (*known) {
    case ExportFormat::csv:
      return {3.0};
    case ExportFormat::xlsx:
      return {32.0};
    case ExportFormat::db:
      return {40.0};
  }
  return {};
}

// The measured seconds per GiB of a format, or of the parse with its merge,
// on input of this shape (files per GiB).
double measured_write_per_gib(const std::string& format, double files_per_gib) {
  const WriteCost cost = measured_write_cost(format);
  return cost.per_gib * std::max(1.0 - kRowlessGiBPerFile * files_per_gib, kLeastRowShare);
}

double measured_parse_per_gib(double files_per_gib) {
  return kParsePerGiB + kMergePerGiB + (kParsePerFile + kMergePerFile) * files_per_gib;
}

bool usable(double figure) { return std::isfinite(figure) && figure > 0.0; }

// The figure's shape when the history knows it, else the work's.
double shape_of(double figure_shape, double work_shape) { return figure_shape >= 0.0 ? figure_shape : work_shape; }

double format_shape(const PriceHistory& history, const std::string& format, double work_shape) {
  const auto it = history.files_per_gib_by_format.find(format);
  return shape_of(it != history.files_per_gib_by_format.end() && std::isfinite(it->second) ? it->second : -1.0,
                  work_shape);
}

// How many times the history's machine and inputs cost what the measured
// costs say for the work they measured: from the formats it has figures
// for, else from its overall writing, else from its parse; 0 when it knows
// none. Each figure is set against the measured cost of its own shape (the
// work's when unknown): the formats' and the parse's costs do not grow alike
// with the number of files, so a figure from many small files set against
// the cost of a few large ones would price the others several times over.
double history_scale(const PriceHistory& history, double files_per_gib) {
  const double shape = shape_of(std::isfinite(history.files_per_gib) ? history.files_per_gib : -1.0, files_per_gib);
  double own = 0.0;
  double measured = 0.0;
  for (const auto& [name, figure] : history.write_per_gib_by_format) {
    const double cost = measured_write_per_gib(name, format_shape(history, name, files_per_gib));
    if (!usable(figure) || cost <= 0.0) continue;
    own += figure;
    measured += cost;
  }
  if (measured > 0.0) return own / measured;
  if (usable(history.write_per_gib)) {
    // Writing of formats it does not name: taken as their mean.
    double mean = 0.0;
    for (const ExportFormat format : kExportFormats) {
      mean += measured_write_per_gib(export_format_name(format), shape);
    }
    return history.write_per_gib / (mean / static_cast<double>(std::size(kExportFormats)));
  }
  if (usable(history.parse_per_gib)) return history.parse_per_gib / measured_parse_per_gib(shape);
  return 0.0;
}

double own_figure(const std::map<std::string, double>& figures, const std::string& name) {
  const auto it = figures.find(name);
  return it != figures.end() && usable(it->second) ? it->second : 0.0;
}

}  // namespace

HistoryPrices price_from_history(const PriceHistory& history, const std::vector<std::string>& formats,
                                 double files_per_gib) {
  HistoryPrices prices;
  // Work of unknown shape is taken to share the history's.
  const double history_shape = std::isfinite(history.files_per_gib) ? history.files_per_gib : -1.0;
  const double shape = std::isfinite(files_per_gib) && files_per_gib >= 0.0 ? files_per_gib
                                                                              : std::max(history_shape, 0.0);
  const double scale = history_scale(history, shape);
  // A figure measured on another shape is carried to the work's by the
  // measured costs of the two.
  const double parse_shape = shape_of(std::isfinite(history.files_per_gib) ? history.files_per_gib : -1.0, shape);
  prices.parse_per_gib = usable(history.parse_per_gib)
                             ? history.parse_per_gib * measured_parse_per_gib(shape) / measured_parse_per_gib(parse_shape)
                             : scale * measured_parse_per_gib(shape);
  for (const std::string& format : formats) {
    double rate = own_figure(history.write_per_gib_by_format, format);
    const double own_cost = measured_write_per_gib(format, format_shape(history, format, shape));
    if (rate > 0.0 && own_cost > 0.0) rate *= measured_write_per_gib(format, shape) / own_cost;
    if (rate <= 0.0) rate = scale * measured_write_per_gib(format, shape);
    if (rate > 0.0) prices.write_per_gib_by_format[format] = rate;
  }
  return prices;
}

double RunPrices::work_seconds() const {
  double sum = parse_seconds + merge_seconds;
  for (const double seconds : write_seconds) sum += seconds;
  return sum;
}

ProgressBands RunPrices::bands(double write_end) const {
  const double work = work_seconds();
  const double share = work > 0.0 ? (parse_seconds + merge_seconds) / work : 0.0;
  return ProgressBands::limited(write_end * share, write_end);
}

RunPrices price_run(const ExpectedWork& expected, std::int64_t bytes, int file_count,
                    const std::vector<ExportFormat>& outputs) {
  const double gib = static_cast<double>(std::max<std::int64_t>(bytes, 1)) * kBytesToGiB;
  const double files = std::max(file_count, 1);
  // The expected seconds as a history of this very input.
  PriceHistory history;
  if (usable(expected.parse_seconds)) history.parse_per_gib = expected.parse_seconds / gib;
  if (usable(expected.write_seconds)) history.write_per_gib = expected.write_seconds / gib;
  for (const auto& [name, seconds] : expected.write_seconds_by_format) {
    if (usable(seconds)) history.write_per_gib_by_format[name] = seconds / gib;
  }
  const double found = history_scale(history, files / gib);
  const double scale = found > 0.0 ? found : 1.0;

  RunPrices prices;
  const double parse = kParsePerGiB * gib + kParsePerFile * files;
  const double merge = kMergePerGiB * gib + kMergePerFile * files;
  const double parse_and_merge =
      usable(expected.parse_seconds) ? expected.parse_seconds : scale * (parse + merge);
  prices.parse_seconds = parse_and_merge * parse / (parse + merge);
  prices.merge_seconds = parse_and_merge * merge / (parse + merge);
  for (const ExportFormat format : outputs) {
    const std::string& name = export_format_name(format);
    const double own = own_figure(expected.write_seconds_by_format, name);
    prices.write_seconds.push_back(own > 0.0 ? own : scale * measured_write_per_gib(name, files / gib) * gib);
  }
  return prices;
}

ProgressBands bands_without_estimate(std::int64_t bytes, int file_count, const std::vector<ExportFormat>& outputs) {
  return price_run(ExpectedWork(), bytes, file_count, outputs).bands(ProgressBands::kDefaultWriteEnd);
}

ProgressBands bands_after_overhead(const ProgressBands& bands, const ExpectedWork& expected, double fixed_seconds,
                                   double spent_seconds) {
  if (!expected.known() || !usable(spent_seconds)) return bands;
  const double fixed_left = usable(fixed_seconds) ? std::max(fixed_seconds - spent_seconds, 0.0) : 0.0;
  return ProgressBands::of_seconds(std::max(expected.parse_seconds, 0.0), std::max(expected.write_seconds, 0.0),
                                   fixed_left);
}

namespace {

// The whole run's observed cost against its price stays within these
// bounds: a first step of a few milliseconds tells little of the others.
constexpr double kLeastCorrection = 1.0 / 16.0;
constexpr double kMostCorrection = 16.0;

double sum_from(const std::vector<double>& seconds, std::size_t first) {
  double sum = 0.0;
  for (std::size_t i = first; i < seconds.size(); ++i) sum += seconds[i];
  return sum;
}

}  // namespace

RunRepricing::RunRepricing(std::vector<double> step_seconds, double work_end, double spent_seconds,
                           std::size_t first_write_step)
    : priced_(std::move(step_seconds)),
      spent_(usable(spent_seconds) ? spent_seconds : 0.0),
      first_write_step_(first_write_step),
      work_end_(work_end) {
  for (double& seconds : priced_) seconds = usable(seconds) ? seconds : 0.0;
  corrected_ = priced_;
  observed_.assign(priced_.size(), -1.0);
  anchor_step_left_ = priced_.empty() ? 0.0 : priced_.front();
  anchor_left_ = sum_from(priced_, 0);
  spend(spent_);
}

void RunRepricing::spend(double seconds) {
  spent_ = usable(seconds) ? seconds : 0.0;
  if (spent_ + anchor_left_ > 0.0) {
    anchor_percent_ = std::max(anchor_percent_, work_end_ * spent_ / (spent_ + anchor_left_));
  }
}

double RunRepricing::left_in_anchor_step(double done) const {
  const double span = 1.0 - anchor_done_;
  return span > 0.0 ? anchor_step_left_ * std::clamp((1.0 - done) / span, 0.0, 1.0) : 0.0;
}

double RunRepricing::seconds_left(std::size_t step, double done) const {
  const double d = std::isnan(done) ? 0.0 : std::clamp(done, 0.0, 1.0);
  if (step >= priced_.size()) return 0.0;
  if (step < anchor_step_ || (step == anchor_step_ && d <= anchor_done_)) return anchor_left_;
  const double own = step == anchor_step_ ? left_in_anchor_step(d) : corrected_[step] * (1.0 - d);
  return own + sum_from(corrected_, step + 1);
}

double RunRepricing::percent(std::size_t step, double done) const {
  if (step >= priced_.size()) return work_end_;
  if (!(anchor_left_ > 0.0)) return anchor_percent_;
  const double left = seconds_left(step, done);
  return anchor_percent_ + (work_end_ - anchor_percent_) * std::clamp(1.0 - left / anchor_left_, 0.0, 1.0);
}

void RunRepricing::observe(std::size_t step, double done, double seconds) {
  if (step >= priced_.size() || !std::isfinite(seconds) || seconds < 0.0) return;
  const double d = std::isnan(done) ? 0.0 : std::clamp(done, 0.0, 1.0);
  const double reached = percent(step, d);
  if (step < anchor_step_ || (step == anchor_step_ && d < anchor_done_)) return;
  // The work done: the steps before this one as observed (at their price
  // when they ended unseen), and this one's share; in all and by kind.
  double priced_done = 0.0;
  double observed_done = 0.0;
  double priced_by_kind[2] = {0.0, 0.0};
  double observed_by_kind[2] = {0.0, 0.0};
  for (std::size_t i = 0; i <= step; ++i) {
    const double priced = i < step ? priced_[i] : d * priced_[step];
    const double observed = i < step ? (observed_[i] >= 0.0 ? observed_[i] : corrected_[i]) : seconds;
    priced_done += priced;
    observed_done += observed;
    priced_by_kind[writes(i)] += priced;
    observed_by_kind[writes(i)] += observed;
  }
  const auto ratio = [](double observed, double priced) {
    return std::clamp(observed / priced, kLeastCorrection, kMostCorrection);
  };
  const double whole = priced_done > 0.0 ? ratio(observed_done, priced_done) : 1.0;
  const auto correction = [&](std::size_t i) {
    const int kind = writes(i);
    return priced_by_kind[kind] > 0.0 ? ratio(observed_by_kind[kind], priced_by_kind[kind]) : std::sqrt(whole);
  };
  for (std::size_t i = step + 1; i < priced_.size(); ++i) corrected_[i] = priced_[i] * correction(i);
  double step_left = 0.0;
  if (d >= 1.0) {
    observed_[step] = seconds;
    corrected_[step] = seconds;
  } else {
    // The step's own speed speaks for the rest of it, soon more than its
    // price: a step keeps much the same speed to its end.
    const double by_price = priced_[step] * correction(step);
    const double by_speed = d > 0.0 ? seconds / d : by_price;
    const double w = std::sqrt(d);
    corrected_[step] = seconds + (1.0 - d) * ((1.0 - w) * by_price + w * by_speed);
    step_left = corrected_[step] - seconds;
  }
  const double left_after = (d >= 1.0 ? 0.0 : step_left) + sum_from(corrected_, step + 1);
  // A bar behind the time the run has taken of its corrected whole catches
  // up with it; one ahead keeps its place and takes the rest more slowly.
  const double taken = spent_ + observed_done;
  const double time_share = taken + left_after > 0.0 ? work_end_ * taken / (taken + left_after) : reached;
  anchor_percent_ = std::max({reached, anchor_percent_, std::min(time_share, work_end_)});
  if (d >= 1.0) {
    anchor_step_ = step + 1;
    anchor_done_ = 0.0;
    anchor_step_left_ = anchor_step_ < corrected_.size() ? corrected_[anchor_step_] : 0.0;
  } else {
    anchor_step_ = step;
    anchor_done_ = d;
    anchor_step_left_ = step_left;
  }
  anchor_left_ = anchor_step_ < corrected_.size() ? anchor_step_left_ + sum_from(corrected_, anchor_step_ + 1) : 0.0;
}

double row_limit_split_share(std::int64_t split_rows, std::int64_t rows) {
  if (split_rows <= 0 || rows <= 0) return 0.0;
  const double copied = kRowLimitSplitPerGiB * static_cast<double>(std::min(split_rows, rows)) /
                        static_cast<double>(rows);
  return copied / (copied + measured_write_cost(export_format_name(ExportFormat::xlsx)).per_gib);
}

}  // namespace mml
