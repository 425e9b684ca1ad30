// The price list: how many seconds each step of a conversion costs.
//
// A run parses its captures, merges the parsed files into one table per
// report, writes each output, and spends a fixed overhead around that work
// (publishing the outputs, clearing its parse folder). The history of earlier
// runs prices the steps on this machine: a format's own figure when the
// history has one; otherwise the cost measured for that format on this
// program, scaled by what the history does know (the formats it has figures
// for, else its parse). The formats' costs differ several times over, so no
// other format's figure, nor the history's overall writing, ever stands in
// for a format's own. Without a history the measured costs alone give the
// proportions of the steps.
//
// The cloud client's estimate ("预计耗时" and the bands of the bar) and the
// converter's shares of its work both price here, so they agree.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/export_format.h"
#include "engine/progress_bands.h"

namespace mml {

// What earlier runs tell of the cost of the work, in seconds per GiB of
// input; zero (or absent) where they tell nothing.
struct PriceHistory {
  double parse_per_gib = 0.0;  // the parse with the merge of the parsed files
  double write_per_gib = 0.0;  // all outputs of a run together
  std::map<std::string, double> write_per_gib_by_format;  // keyed by format name ("csv", "xlsx", "db")
};

// The history's prices, in seconds per GiB of input: the parse (with its
// merge), zero when nothing prices it, and each of `formats` that can be
// priced (a name with no figure and no measured cost, or any format when
// the history gives nothing to scale by, is left out). files_per_gib is the
// shape of the work priced, which the history is taken to share; 0 when
// unknown (few large files).
struct HistoryPrices {
  double parse_per_gib = 0.0;
  std::map<std::string, double> write_per_gib_by_format;
};
HistoryPrices price_from_history(const PriceHistory& history, const std::vector<std::string>& formats,
                                 double files_per_gib = 0.0);

// What a caller's time estimate expects of a run, in seconds; zero where it
// expects nothing. parse_seconds includes the merge of the parsed files;
// write_seconds_by_format is keyed by format name.
struct ExpectedWork {
  double parse_seconds = 0.0;
  double write_seconds = 0.0;
  std::map<std::string, double> write_seconds_by_format;

  bool known() const { return parse_seconds > 0.0 || write_seconds > 0.0; }
};

// The priced steps of one run, in seconds, in the order they run.
struct RunPrices {
  double parse_seconds = 0.0;
  double merge_seconds = 0.0;
  std::vector<double> write_seconds;  // each output's, in output order

  double work_seconds() const;
  // The bands when the writing ends at write_end: the parse and merge take
  // their share of it.
  ProgressBands bands(double write_end) const;
};

// Prices one run of `bytes` of input in `file_count` files written to
// `outputs`: by the expected work where it prices a step, by the measured
// costs scaled to it elsewhere, by the measured costs alone without it. The
// expected parse is shared between the parse and the merge as they are
// measured to share it for this many files.
RunPrices price_run(const ExpectedWork& expected, std::int64_t bytes, int file_count,
                    const std::vector<ExportFormat>& outputs);

// The share of an XLSX output's step taken by cutting its tables at the
// worksheet row limit, when `split_rows` of its `rows` are in tables that
// are cut: those rows are copied once more before the workbook is written.
double row_limit_split_share(std::int64_t split_rows, std::int64_t rows);

}  // namespace mml
