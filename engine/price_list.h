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
// A figure of the history is priced for the shape it was measured on: each
// step pays a fixed start-up, then per file and per byte, in the proportions
// measured here, so the history's seconds on many small files price one large
// capture at what its bytes cost, and the reverse; the parse's cost per byte
// falls with the files it reads at once (one large capture several times
// the cost of many files), so the history's runs and the work are each
// priced for theirs. What a run of the history took beyond its start-up is
// carried to the per-file and per-byte costs only as far as the work it
// measured can tell: a run of a few KB is almost all
// start-up and says next to nothing of the speed per byte, a history of many
// runs or a large one says more. Every figure is bounded to what this
// program can take on that work, far below and far above the measured costs.
//
// The cloud client's estimate ("预计耗时" and the bands of the bar) and the
// converter's shares of its work both price here, so they agree; as a run
// goes, RunRepricing corrects the price of what is left by what the work
// done cost against its price.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/export_format.h"
#include "engine/progress_bands.h"

namespace mml {

constexpr double kBytesToGiB = 1.0 / 1073741824.0;
// The least seconds an estimate gives the parse and the writing each, and
// the fixed overhead it assumes before any run has measured one.
constexpr double kMinPhaseSeconds = 0.5;
constexpr double kDefaultFixedSeconds = 1.5;
// What a chunk and a staging folder cost the merge beside a row, measured on
// generated captures: opening, copying and closing a staged file costs near
// two thousand rows, removing a file's staging folder some ten thousand
// (10,000 captures of 10 KB: 45 s for their 100,000 chunks, 25 s for their
// folders).
constexpr std::int64_t kRowsPerChunk = 1800;
constexpr std::int64_t kRowsPerFolder = 10000;
// A chunk whose rows the merge decodes and writes again (its columns differ
// from the merged table's, or parent columns are looked for) costs about
// four times one copied as it is, row for row.
constexpr std::int64_t kMergeDecodeWeight = 4;

// What earlier runs tell of the cost of the work, in seconds per GiB of
// input; zero (or absent) where they tell nothing.
struct PriceHistory {
  double parse_per_gib = 0.0;  // the parse with the merge of the parsed files
  double write_per_gib = 0.0;  // all outputs of a run together
  std::map<std::string, double> write_per_gib_by_format;  // keyed by format name ("csv", "xlsx", "db")
  // The shape of the runs the figures were measured on, in input files per
  // GiB: the parse's and the overall writing's, and each format's; negative
  // (or absent) where unknown, and the figure is then taken to share the
  // shape of the work priced.
  double files_per_gib = -1.0;
  std::map<std::string, double> files_per_gib_by_format;
  // The input the figures were measured on, in GiB, and the runs it came in:
  // the parse's and each format's. Zero (or absent) where unknown (a
  // server's average over many runs): the figure is then trusted whole and
  // holds no start-up to take out.
  double measured_gib = 0.0;
  double runs = 0.0;
  // The files its parses read at once, the runs weighed by their bytes (a
  // mean of their inverses); zero (or absent) where unknown, and then taken
  // from the runs' mean shape.
  double files_at_once = 0.0;
  std::map<std::string, double> measured_gib_by_format;
  std::map<std::string, double> runs_by_format;
};

// How many of `files` input files the parse reads at once on this machine:
// as many as the processors it may run on, at least one.
double parse_files_at_once(double files);

// The history's prices, in seconds per GiB of input: the parse (with its
// merge), zero when nothing prices it, and each of `formats` that can be
// priced (a name with no figure and no measured cost, or any format when
// the history gives nothing to scale by, is left out). files_per_gib is the
// shape of the work priced (0: few large files); negative when unknown, and
// the work is then taken to share the history's shape. work_gib is its size:
// above 0, each price holds the step's start-up spread over it; 0 leaves the
// start-up out.
struct HistoryPrices {
  double parse_per_gib = 0.0;
  std::map<std::string, double> write_per_gib_by_format;
};
HistoryPrices price_from_history(const PriceHistory& history, const std::vector<std::string>& formats,
                                 double files_per_gib = 0.0, double work_gib = 0.0);

// One run's seconds bounded to what this program can take on its work (the
// measured cost of its bytes, files and start-up, far below and far above):
// the parse with its merge, one format's writing, and the overhead around
// the work. A figure outside (a run stopped for an hour, a clock that
// jumped) is stored at the bound; NaN and negatives are 0.
double bounded_parse_seconds(double seconds, std::int64_t bytes, std::int64_t file_count);
double bounded_write_seconds(const std::string& format, double seconds, std::int64_t bytes,
                             std::int64_t file_count);
// The overhead is bounded by the work it goes around as well: publishing
// the outputs and clearing the parse folder take a cold disk's start-up
// beside what the work itself took, so a run's overhead far beyond its work
// was a wait (a history from before waits were told apart, or a hand-edited
// one) and would price every later small run several times over.
double bounded_overhead_seconds(double seconds,
                                double work_seconds = std::numeric_limits<double>::infinity());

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

// The bands of a run priced without an estimate: the parse and merge take
// their measured share of the band that ends at the default writing end.
ProgressBands bands_without_estimate(std::int64_t bytes, int file_count, const std::vector<ExportFormat>& outputs);

// The bands of a run whose estimate expects `fixed_seconds` of overhead
// around the work, `before_seconds` of it before the work (negative when the
// history does not tell: all of it may come before), once `spent_seconds`
// have passed before the work (its checks, waits on the cloud): the caller
// counts them as work done, and only the overhead expected before the work
// is that much less; what is expected after it (publishing the outputs)
// still comes. Without an estimate, or nothing spent, `bands`.
ProgressBands bands_after_overhead(const ProgressBands& bands, const ExpectedWork& expected, double fixed_seconds,
                                   double spent_seconds, double before_seconds = -1.0);

// A run's priced steps re-priced as they are done. The run's percentage
// runs from 0 to work_end over the steps' prices; once a step ends (or has
// run long enough to show its speed), what the work done cost against its
// price corrects the price of the work left: the step under way by its own
// speed as far as it has gone, the steps ahead by what the steps of their
// kind cost against their price. The parse and the merge are of one kind,
// the outputs' writing of another: they do not slow alike (on two cores the
// parse and merge of many files take near twice their time on eight, the
// database's writing the same), so a step whose kind has not been seen yet
// keeps its price while the run's correction is mild; beyond twice either
// way it is a wrong history more than a slower machine (a history of a run
// of a few KB is as wrong for the writing as for the parse), and the other
// kind takes what goes beyond twice. The percentage reached then
// stays (or moves up to the share of the corrected whole the time taken
// is, when it is behind it), and the span left to
// work_end is shared out again by the corrected prices, so it never goes
// back.
class RunRepricing {
 public:
  RunRepricing() = default;
  // step_seconds: the priced steps in the order they run (each at least 0).
  // spent_seconds: what the run spent before its first step (a request's
  // checks, which read every capture), counted as work done: the bar starts
  // at its share of the whole. The steps from first_write_step on are the
  // writing; all are of one kind when it is past the last.
  RunRepricing(std::vector<double> step_seconds, double work_end, double spent_seconds = 0.0,
               std::size_t first_write_step = static_cast<std::size_t>(-1));

  // The run spent `seconds` before its first step, known only as that step
  // begins; before any observation it moves the bar up to their share, as
  // spent_seconds does.
  void spend(double seconds);

  // The percentage when `step` has done `done` (0..1) of its work; a step
  // before the last re-pricing's gives the percentage reached then.
  double percent(std::size_t step, double done) const;
  // The corrected seconds of the work left at that point.
  double seconds_left(std::size_t step, double done) const;
  // `step` has done `done` of its work in `seconds` (its own time, from its
  // start); the steps before it are over, in the seconds observed for them
  // (their price when never observed). Re-prices what is left.
  void observe(std::size_t step, double done, double seconds);

  double work_end() const { return work_end_; }
  std::size_t step_count() const { return priced_.size(); }

 private:
  double left_in_anchor_step(double done) const;
  bool writes(std::size_t step) const { return step >= first_write_step_; }

  std::vector<double> priced_;
  std::vector<double> corrected_;
  std::vector<double> observed_;  // each ended step's seconds; negative while unknown
  double spent_ = 0.0;
  std::size_t first_write_step_ = static_cast<std::size_t>(-1);
  double work_end_ = ProgressBands::kDefaultWriteEnd;
  // Where the last re-pricing left the bar: the step and its share done, the
  // percentage then, the corrected seconds left of that step from there and
  // of the whole run.
  std::size_t anchor_step_ = 0;
  double anchor_done_ = 0.0;
  double anchor_percent_ = 0.0;
  double anchor_step_left_ = 0.0;
  double anchor_left_ = 0.0;
};

// The share of an XLSX output's step taken by cutting its tables at the
// worksheet row limit, when `split_rows` of its `rows` are in tables that
// are cut: those rows are copied once more before the workbook is written.
double row_limit_split_share(std::int64_t split_rows, std::int64_t rows);

}  // namespace mml
