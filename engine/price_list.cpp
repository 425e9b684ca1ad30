// The price list (see price_list.h).
#include "engine/price_list.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

#include "platform/processors.h"

namespace mml {

namespace {

// Costs measured on this program with generated captures on an idle
// 8-core machine (the steps of one channel job per shape: one capture of
// 570 MB, 8 of 36 MB, 100 of 2.9 MB, 1,000 of 288 KB, 10,000 of 10 KB, one
// of 2 KB); only their ratios matter, since a history scales them to the
// machine. Seconds per GiB of input, and per input file where a step pays
// for each file it handles: the parse opens and reads each, the merge opens
// each file's staged tables.
//
// The parse reads as many files at once as the processors it may run on,
// and its cost per GiB falls with them: one capture parses at 8.7 s/GiB (its
// sections in parallel, but its lines handed out from one reader), eight
// or more at 2-3 s/GiB. The part that does not fall is the serial share
// (the gathering of each file's result, the merge). A file costs 0.15 ms
// beside its bytes (10,000 captures of 10 KB: 1.8 s of parse and merge, a
// quarter of a second of it for their bytes), near three quarters of it in
// the parse, which opens, reads and stages each file, and a quarter in the
// merge, which opens its staged tables (10,000 captures of 7 KB and of
// 20 KB, and 40,000 of 7 KB: the parse 2.8-3 times the merge).
constexpr double kParseSerialPerGiB = 1.1;
constexpr double kParseParallelPerGiB = 7.2;
constexpr double kParsePerFile = 0.00011;
constexpr double kMergePerGiB = 0.4;
constexpr double kMergePerFile = 0.00004;
// What each step costs however little it is given (one capture of 2 KB:
// 0.015 s of parse and merge, 0.01 s of CSV, 0.02 s of workbook, 0.01 s of
// database): the parse starts its workers, makes its parse folder, sweeps
// the old ones and opens the first file; the merge opens its tables; a
// writer creates its files and syncs them (a workbook its package, a
// database its schema).
constexpr double kParseStartSeconds = 0.012;
constexpr double kMergeStartSeconds = 0.003;
// Cutting tables at the worksheet row limit copies their staged rows as
// they are: about a second on 600 MB.
constexpr double kRowLimitSplitPerGiB = 1.8;

// The writers, per GiB beside their start-up (measured_write_cost): CSV
// 2.1 s, a workbook 22 s, a database 31 s (29-36 s by shape and run; its
// syncs vary the most). They pay per row: a capture's banner, preamble and
// command echoes give no rows, some 4.5 KB of each.
constexpr double kRowlessGiBPerFile = 4500.0 * kBytesToGiB;
// However small the files, this share of their bytes is taken for rows.
constexpr double kLeastRowShare = 0.25;

// How far a machine and its inputs may be from the measured costs: a
// history's speed, and any run's stored seconds, stay within these times
// them (a machine sixteen times faster than the measuring one; a hundred
// times slower, a loaded laptop on a network drive).
constexpr double kFastestScale = 1.0 / 16.0;
constexpr double kSlowestScale = 100.0;
// A run's stored seconds may pass the slowest scale by this much more (a
// first start on a cold disk), however small its work.
constexpr double kSlowestStartSeconds = 5.0;
// A history's speed per byte and per file is trusted as far as the work it
// measured took at the measured costs: half at this many seconds of it (a
// 20 KB run, some microseconds, is trusted next to nothing; a run of
// 100 MB, near a second, nine tenths). What a tiny run took
// beyond its measured start-up is start-up, not slowness per byte: a first
// try's writer that waited 0.4 s for its disk to sync a 2 KB file tells
// nothing of how fast it writes 288 MB.
constexpr double kHalfTrustedWorkSeconds = 0.1;
// The overhead around a run's work (publishing its outputs, clearing its
// parse folder) is stored and expected at most this long.
constexpr double kMostOverheadSeconds = 40.0 * kDefaultFixedSeconds;

struct WriteCost {
  double per_gib = 0.0;
  double start = 0.0;
};

// Writing one format; nothing for a name the list does not know.
WriteCost measured_write_cost(const std::string& format) {
  const std::optional<ExportFormat> known = parse_export_format(format);
  if (!known) return {};
  switch (*known) {
    case ExportFormat::csv:
      return {2.1, 0.01};
    case ExportFormat::xlsx:
      return {22.0, 0.02};
    case ExportFormat::db:
      return {31.0, 0.01};
  }
  return {};
}

// The measured seconds per GiB of a format, or of the parse with its merge,
// on input of this shape (files per GiB), beyond their start-up.
double measured_write_per_gib(const std::string& format, double files_per_gib) {
  const WriteCost cost = measured_write_cost(format);
  return cost.per_gib * std::max(1.0 - kRowlessGiBPerFile * files_per_gib, kLeastRowShare);
}

// The parse's cost per GiB beyond the files: at_once of them read at once.
double parse_per_gib_at(double at_once) { return kParseSerialPerGiB + kParseParallelPerGiB / std::max(at_once, 1.0); }

double measured_parse_per_gib(double files_per_gib, double at_once) {
  return parse_per_gib_at(at_once) + kMergePerGiB + (kParsePerFile + kMergePerFile) * files_per_gib;
}

constexpr double kParseAndMergeStartSeconds = kParseStartSeconds + kMergeStartSeconds;

bool usable(double figure) { return std::isfinite(figure) && figure > 0.0; }

double bounded_scale(double scale) { return std::clamp(scale, kFastestScale, kSlowestScale); }

// The figure's shape when the history knows it, else the work's.
double shape_of(double figure_shape, double work_shape) { return figure_shape >= 0.0 ? figure_shape : work_shape; }

double format_shape(const PriceHistory& history, const std::string& format, double work_shape) {
  const auto it = history.files_per_gib_by_format.find(format);
  return shape_of(it != history.files_per_gib_by_format.end() && std::isfinite(it->second) ? it->second : -1.0,
                  work_shape);
}

double figure_of(const std::map<std::string, double>& figures, const std::string& name) {
  const auto it = figures.find(name);
  return it != figures.end() && std::isfinite(it->second) ? it->second : 0.0;
}

// How a history's machine and inputs cost against the measured costs of a
// step: `scale` times its cost per byte and per file, and `start` seconds
// of start-up per run.
struct Speed {
  double scale = 0.0;
  double start = 0.0;

  bool known() const { return scale > 0.0; }
  // Seconds per GiB of work of `measured_per_gib` (measured, beyond the
  // start-up) and `gib` GiB; the start-up spread over it, or left out at 0.
  double per_gib(double measured_per_gib, double gib) const {
    return scale * measured_per_gib + (gib > 0.0 ? start / gib : 0.0);
  }
};

// The speed a figure of `seconds_per_gib` tells, measured on `gib` GiB in
// `runs` runs of a step whose measured cost is `measured_per_gib` beyond a
// start-up of `measured_start` seconds. Of what the runs took, their
// start-up is taken out first; the rest sets the speed per byte and per
// file only as far as the work measured can tell, and the start-up takes
// what the speed does not account for. Without the amount measured (a
// server's average over many runs, its start-ups spread thin), the figure
// is taken whole as the speed, with no start-up of its own.
Speed speed_of(double seconds_per_gib, double gib, double runs, double measured_per_gib, double measured_start) {
  if (!usable(seconds_per_gib) || !(measured_per_gib > 0.0)) return {};
  if (!usable(gib)) return {bounded_scale(seconds_per_gib / measured_per_gib), 0.0};
  const double seconds = seconds_per_gib * gib;
  const double work = measured_per_gib * gib;
  const double starts = measured_start * std::max(usable(runs) ? runs : 1.0, 1.0);
  const double whole = bounded_scale(seconds / (starts + work));
  const double trust = work / (work + kHalfTrustedWorkSeconds);
  const double scale = std::pow(whole, trust);
  const double start =
      starts > 0.0 ? std::clamp((seconds - scale * work) / starts * measured_start, kFastestScale * measured_start,
                                kSlowestScale * measured_start + kSlowestStartSeconds)
                   : 0.0;
  return {scale, start};
}

// The speeds of several figures as one: their scales and start-ups
// weighed by the measured costs they stand for.
struct SpeedMean {
  double scale = 0.0;
  double start = 0.0;
  double weight = 0.0;
  double start_weight = 0.0;

  void add(const Speed& speed, double measured_per_gib, double measured_start) {
    if (!speed.known()) return;
    scale += speed.scale * measured_per_gib;
    weight += measured_per_gib;
    if (measured_start > 0.0) {
      start += speed.start;
      start_weight += measured_start;
    }
  }
  // As a speed of a step of this measured start-up.
  Speed of(double measured_start) const {
    if (!(weight > 0.0)) return {};
    const double s = scale / weight;
    return {s, start_weight > 0.0 ? measured_start * start / start_weight : s * measured_start};
  }
};

double measured_gib_of(const PriceHistory& history, const std::string& format) {
  return figure_of(history.measured_gib_by_format, format);
}

double runs_of(const PriceHistory& history, const std::string& format) {
  return figure_of(history.runs_by_format, format);
}

// The speed of one format's own figure, none when the history has none.
Speed format_speed(const PriceHistory& history, const std::string& format, double work_shape) {
  const WriteCost cost = measured_write_cost(format);
  const auto it = history.write_per_gib_by_format.find(format);
  if (it == history.write_per_gib_by_format.end()) return {};
  const double measured = measured_write_per_gib(format, format_shape(history, format, work_shape));
  if (!(measured > 0.0)) {
    // A name the list does not know: its own figure as it is.
    return usable(it->second) ? Speed{it->second, 0.0} : Speed{};
  }
  return speed_of(it->second, measured_gib_of(history, format), runs_of(history, format), measured, cost.start);
}

// How the history's machine and inputs cost against the measured costs,
// for a step without a figure of its own: from the formats it has figures
// for, else from its overall writing, else from its parse; unknown when it
// knows none. Each figure is set against the measured cost of its own shape
// (the work's when unknown): the formats' and the parse's costs do not grow
// alike with the number of files, so a figure from many small files set
// against the cost of a few large ones would price the others several times
// over.
Speed history_speed(const PriceHistory& history, double files_per_gib, double history_at_once) {
  const double shape = shape_of(std::isfinite(history.files_per_gib) ? history.files_per_gib : -1.0, files_per_gib);
  SpeedMean formats;
  for (const auto& [name, figure] : history.write_per_gib_by_format) {
    const WriteCost cost = measured_write_cost(name);
    if (cost.per_gib <= 0.0) continue;
    formats.add(format_speed(history, name, files_per_gib),
                measured_write_per_gib(name, format_shape(history, name, files_per_gib)), cost.start);
  }
  if (formats.weight > 0.0) return formats.of(1.0);
  if (usable(history.write_per_gib)) {
    // Writing of formats it does not name: taken as their mean.
    double mean = 0.0;
    double start = 0.0;
    for (const ExportFormat format : kExportFormats) {
      mean += measured_write_per_gib(export_format_name(format), shape);
      start += measured_write_cost(export_format_name(format)).start;
    }
    const Speed speed = speed_of(history.write_per_gib, history.measured_gib, history.runs,
                                 mean / static_cast<double>(std::size(kExportFormats)),
                                 start / static_cast<double>(std::size(kExportFormats)));
    return {speed.scale, speed.start * static_cast<double>(std::size(kExportFormats)) / start};
  }
  const Speed parse = speed_of(history.parse_per_gib, history.measured_gib, history.runs,
                               measured_parse_per_gib(shape, history_at_once), kParseAndMergeStartSeconds);
  return {parse.scale, parse.start / kParseAndMergeStartSeconds};
}

// The files the history's parses read at once: as it tells, else from the
// mean shape of its runs, else the work's.
double history_files_at_once(const PriceHistory& history, double work_at_once) {
  if (usable(history.files_at_once)) return std::max(history.files_at_once, 1.0);
  if (!std::isfinite(history.files_per_gib) || history.files_per_gib < 0.0 || !usable(history.measured_gib)) {
    return work_at_once;
  }
  const double runs = usable(history.runs) ? std::max(history.runs, 1.0) : 1.0;
  return parse_files_at_once(history.files_per_gib * history.measured_gib / runs);
}

}  // namespace

double parse_files_at_once(double files) {
  // The parse starts more workers than the machine has threads, but reads
  // no more files at once than the processors it may run on.
  static const double threads = platform::usable_processors();
  return std::clamp(std::isnan(files) ? 1.0 : files, 1.0, threads);
}

HistoryPrices price_from_history(const PriceHistory& history, const std::vector<std::string>& formats,
                                 double files_per_gib, double work_gib) {
  HistoryPrices prices;
  // Work of unknown shape is taken to share the history's.
  const double history_shape = std::isfinite(history.files_per_gib) ? history.files_per_gib : -1.0;
  const double shape = std::isfinite(files_per_gib) && files_per_gib >= 0.0 ? files_per_gib
                                                                              : std::max(history_shape, 0.0);
  const double gib = usable(work_gib) ? work_gib : 0.0;
  // The files the work's parse reads at once (as many as the machine's
  // threads when its size is not given).
  const double at_once = parse_files_at_once(gib > 0.0 ? shape * gib : std::numeric_limits<double>::infinity());
  const double history_at_once = history_files_at_once(history, at_once);
  // The history's speed for a step without its own figure; its start-up is
  // a multiple of each step's measured one.
  const Speed scale = history_speed(history, shape, history_at_once);
  // A figure measured on another shape is carried to the work's by the
  // measured costs of the two.
  const double parse_shape = shape_of(history_shape, shape);
  Speed parse = speed_of(history.parse_per_gib, history.measured_gib, history.runs,
                         measured_parse_per_gib(parse_shape, history_at_once), kParseAndMergeStartSeconds);
  if (!parse.known()) parse = {scale.scale, scale.start * kParseAndMergeStartSeconds};
  prices.parse_per_gib = parse.per_gib(measured_parse_per_gib(shape, at_once), gib);
  for (const std::string& format : formats) {
    const WriteCost cost = measured_write_cost(format);
    Speed own = format_speed(history, format, shape);
    double rate = 0.0;
    if (own.known() && cost.per_gib <= 0.0) {
      rate = own.scale;  // a name the list does not know: its own figure
    } else {
      if (!own.known()) own = {scale.scale, scale.start * cost.start};
      rate = own.per_gib(measured_write_per_gib(format, shape), gib);
    }
    if (rate > 0.0) prices.write_per_gib_by_format[format] = rate;
  }
  return prices;
}

double bounded_parse_seconds(double seconds, std::int64_t bytes, std::int64_t file_count) {
  const double gib = static_cast<double>(std::max<std::int64_t>(bytes, 0)) * kBytesToGiB;
  const double files = static_cast<double>(std::max<std::int64_t>(file_count, 1));
  const double per_gib = parse_per_gib_at(parse_files_at_once(files)) + kMergePerGiB;
  const double measured = kParseAndMergeStartSeconds + per_gib * gib + (kParsePerFile + kMergePerFile) * files;
  if (!(seconds > 0.0)) return 0.0;
  return std::clamp(seconds, kFastestScale * measured, kSlowestScale * measured + kSlowestStartSeconds);
}

double bounded_write_seconds(const std::string& format, double seconds, std::int64_t bytes,
                             std::int64_t file_count) {
  if (!(seconds > 0.0)) return 0.0;
  const WriteCost cost = measured_write_cost(format);
  if (cost.per_gib <= 0.0) return std::isfinite(seconds) ? seconds : 0.0;
  const double gib = static_cast<double>(std::max<std::int64_t>(bytes, 0)) * kBytesToGiB;
  const double files = static_cast<double>(std::max<std::int64_t>(file_count, 1));
  const double shape = gib > 0.0 ? files / gib : 0.0;
  const double measured = cost.start + measured_write_per_gib(format, shape) * gib;
  return std::clamp(seconds, kFastestScale * measured, kSlowestScale * measured + kSlowestStartSeconds);
}

double bounded_overhead_seconds(double seconds, double work_seconds) {
  const double work = std::isnan(work_seconds) ? 0.0 : std::max(work_seconds, 0.0);
  return seconds > 0.0 ? std::min({seconds, kMostOverheadSeconds, kSlowestStartSeconds + work}) : 0.0;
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
  const double shape = files / gib;
  // Each step's measured cost of this very input, start-up included.
  const double parse = kParseStartSeconds + parse_per_gib_at(parse_files_at_once(files)) * gib + kParsePerFile * files;
  const double merge = kMergeStartSeconds + kMergePerGiB * gib + kMergePerFile * files;
  const auto measured_write = [&](const std::string& name) {
    return measured_write_cost(name).start + measured_write_per_gib(name, shape) * gib;
  };
  // How the expected seconds cost against the measured ones, for a step
  // the estimate does not price: by the formats it prices, else by its
  // overall writing, else by its parse.
  double own = 0.0;
  double measured = 0.0;
  for (const auto& [name, seconds] : expected.write_seconds_by_format) {
    const double cost = measured_write_cost(name).per_gib > 0.0 ? measured_write(name) : 0.0;
    if (!usable(seconds) || cost <= 0.0) continue;
    own += seconds;
    measured += cost;
  }
  double scale = 1.0;
  if (measured > 0.0) {
    scale = own / measured;
  } else if (usable(expected.write_seconds)) {
    double mean = 0.0;
    for (const ExportFormat format : kExportFormats) mean += measured_write(export_format_name(format));
    scale = expected.write_seconds / (mean / static_cast<double>(std::size(kExportFormats)));
  } else if (usable(expected.parse_seconds)) {
    scale = expected.parse_seconds / (parse + merge);
  }
  scale = bounded_scale(scale);

  RunPrices prices;
  const double parse_and_merge =
      usable(expected.parse_seconds) ? expected.parse_seconds : scale * (parse + merge);
  prices.parse_seconds = parse_and_merge * parse / (parse + merge);
  prices.merge_seconds = parse_and_merge * merge / (parse + merge);
  for (const ExportFormat format : outputs) {
    const std::string& name = export_format_name(format);
    const double seconds = figure_of(expected.write_seconds_by_format, name);
    prices.write_seconds.push_back(usable(seconds) ? seconds : scale * measured_write(name));
  }
  return prices;
}

ProgressBands bands_without_estimate(std::int64_t bytes, int file_count, const std::vector<ExportFormat>& outputs) {
  return price_run(ExpectedWork(), bytes, file_count, outputs).bands(ProgressBands::kDefaultWriteEnd);
}

ProgressBands bands_after_overhead(const ProgressBands& bands, const ExpectedWork& expected, double fixed_seconds,
                                   double spent_seconds, double before_seconds) {
  if (!expected.known() || !usable(spent_seconds)) return bands;
  const double fixed = usable(fixed_seconds) ? fixed_seconds : 0.0;
  // Without the history's split, all of the overhead may come before.
  const double before = before_seconds >= 0.0 ? std::min(before_seconds, fixed) : fixed;
  const double fixed_left = fixed - before + std::max(before - spent_seconds, 0.0);
  return ProgressBands::of_seconds(std::max(expected.parse_seconds, 0.0), std::max(expected.write_seconds, 0.0),
                                   fixed_left);
}

namespace {

// The whole run's observed cost against its price stays within these
// bounds: a first step of a few milliseconds tells little of the others.
constexpr double kLeastCorrection = 1.0 / 64.0;
constexpr double kMostCorrection = 64.0;
// A correction past this either way is a wrong price, not a slower machine.
constexpr double kLargeCorrection = 2.0;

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
  // A kind not seen yet keeps its price through a mild correction (another
  // machine, or a loaded one, slows the kinds unlike: the parse of many files
  // five times, the database's writing half as much again) and takes what
  // goes beyond it, so a history wrong for every step is mended for every
  // step, and the price moves on smoothly as the correction grows.
  const double unseen = whole > kLargeCorrection          ? whole / kLargeCorrection
                        : whole < 1.0 / kLargeCorrection ? whole * kLargeCorrection
                                                         : 1.0;
  const auto correction = [&](std::size_t i) {
    const int kind = writes(i);
    return priced_by_kind[kind] > 0.0 ? ratio(observed_by_kind[kind], priced_by_kind[kind]) : unseen;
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
