// The price list (see price_list.h).
#include "engine/price_list.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

namespace mml {

namespace {

constexpr double kBytesToGiB = 1.0 / 1073741824.0;

// Costs measured on this program with generated captures on an 8-core
// machine (the step times of `mmltool convert` on 600 MB in 6 files and on
// 200 MB in 10,000 files); only their ratios matter, since a history scales
// them to the machine. Seconds per GiB of input, and per input file where a
// step pays for each file it handles (the merge removes each file's staging
// folder too; CSV writes many small files' rows at several times its rate
// per GiB on large ones, which the other formats' costs hide).
constexpr double kParsePerGiB = 5.0;
constexpr double kParsePerFile = 0.0004;
constexpr double kMergePerGiB = 1.2;
constexpr double kMergePerFile = 0.0003;
// Cutting tables at the worksheet row limit copies their staged rows as
// they are: about a second on 600 MB.
constexpr double kRowLimitSplitPerGiB = 1.8;

struct WriteCost {
  double per_gib = 0.0;
  double per_file = 0.0;
};

// Writing one format; nothing for a name the list does not know.
WriteCost measured_write_cost(const std::string& format) {
  const std::optional<ExportFormat> known = parse_export_format(format);
  if (!known) return {};
  switch (*known) {
    case ExportFormat::csv:
      return {1.5, 0.00006};
    case ExportFormat::xlsx:
      return {36.0, 0.0};
    case ExportFormat::db:
      return {38.0, 0.0};
  }
  return {};
}

// The measured seconds per GiB of a format, or of the parse with its merge,
// on input of this shape (files per GiB).
double measured_write_per_gib(const std::string& format, double files_per_gib) {
  const WriteCost cost = measured_write_cost(format);
  return cost.per_gib + cost.per_file * files_per_gib;
}

double measured_parse_per_gib(double files_per_gib) {
  return kParsePerGiB + kMergePerGiB + (kParsePerFile + kMergePerFile) * files_per_gib;
}

bool usable(double figure) { return std::isfinite(figure) && figure > 0.0; }

// How many times the history's machine and inputs cost what the measured
// costs say for work of this shape: from the formats it has figures for,
// else from its overall writing, else from its parse; 0 when it knows none.
// The shape matters because the formats' costs do not grow alike with the
// number of files: a format's figure from many small files scaled by its
// cost on a few large ones would price the others several times over.
double history_scale(const PriceHistory& history, double files_per_gib) {
  double own = 0.0;
  double measured = 0.0;
  for (const auto& [name, figure] : history.write_per_gib_by_format) {
    const double cost = measured_write_per_gib(name, files_per_gib);
    if (!usable(figure) || cost <= 0.0) continue;
    own += figure;
    measured += cost;
  }
  if (measured > 0.0) return own / measured;
  if (usable(history.write_per_gib)) {
    // Writing of formats it does not name: taken as their mean.
    double mean = 0.0;
    for (const ExportFormat format : kExportFormats) {
      mean += measured_write_per_gib(export_format_name(format), files_per_gib);
    }
    return history.write_per_gib / (mean / static_cast<double>(std::size(kExportFormats)));
  }
  if (usable(history.parse_per_gib)) return history.parse_per_gib / measured_parse_per_gib(files_per_gib);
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
  const double shape = usable(files_per_gib) ? files_per_gib : 0.0;
  const double scale = history_scale(history, shape);
  prices.parse_per_gib = usable(history.parse_per_gib) ? history.parse_per_gib : scale * measured_parse_per_gib(shape);
  for (const std::string& format : formats) {
    double rate = own_figure(history.write_per_gib_by_format, format);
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

double row_limit_split_share(std::int64_t split_rows, std::int64_t rows) {
  if (split_rows <= 0 || rows <= 0) return 0.0;
  const double copied = kRowLimitSplitPerGiB * static_cast<double>(std::min(split_rows, rows)) /
                        static_cast<double>(rows);
  return copied / (copied + measured_write_cost(export_format_name(ExportFormat::xlsx)).per_gib);
}

}  // namespace mml
