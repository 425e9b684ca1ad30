// Conversion progress: how the steps of one conversion report to the caller.
//
// The run's percentage is the share of its expected work that is done, laid
// on the progress bands (engine/progress_bands.h): the parse of the files and
// the merge of what they gave fill 0 to the parse end, the outputs fill the
// parse end to the writing end, each step taking the share of its band that
// the price list (engine/price_list.h) gives its seconds, and as each step
// ends (or shows its speed) the span left is shared out again by the
// corrected prices. ConversionProgress carries all of it for the converter:
// the step it reports from, the bands, the prices and the throttle of what
// reaches the callback. FileParseProgress turns the byte counts of the files
// being parsed into progress reports, MergeProgress the rows of the merge;
// format_duration writes the durations of the log lines.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/export_format.h"
#include "engine/price_list.h"
#include "engine/progress_bands.h"

namespace mml {

class MMLToXlsxConverter;

// The step whose own 0..100 a report is mapped from: none before the parse
// starts (unmapped), then the parse of the files, the merge of their
// results, the moment the parse is totalled, and the writing of the outputs.
// The callers read it as the run's phase.
enum class ProgressBand { overall, parsing, merging, summarizing, exporting };

// The progress of one conversion as its caller sees it. The converter
// enters each step as it begins and hands every report of a step's own
// 0..100 to forward(), which gives the run's percentage when it is to reach
// the callback. The reports of one step come one at a time (the parse's and
// the merge's under their own mutex), and the steps are entered on the
// converter's thread between them.
class ConversionProgress {
 public:
  using Clock = std::function<double()>;

  // clock: the work clock's seconds (the steady clock less the time the
  // process was stopped: a run held by SIGSTOP has not worked slowly);
  // tests only.
  explicit ConversionProgress(Clock clock = nullptr);

  // The caller's bands; a NaN keeps that end as it was.
  void set_bands(double parse_end, double write_end);
  const ProgressBands& bands() const { return bands_; }
  // The caller's time estimate of the run. Without one (or when it is not
  // known()), the parse band too is drawn from the measured relative costs
  // of the run's steps.
  void set_expected_work(ExpectedWork expected) { expected_ = std::move(expected); }
  const ExpectedWork& expected_work() const { return expected_; }
  // When the caller's run began, on the clock's scale (work_now_seconds()):
  // what it spends before the parse starts (a request's checks, which read
  // every capture; the converter's own preparation) counts as work done, and
  // the parse starts at its share of the whole. It serves the next run only.
  void set_run_started(double seconds) { run_started_ = seconds; }
  // The seconds the last run given a start spent before its parse, waits
  // left out; negative when none was given.
  double seconds_before_work() const { return before_work_; }
  // The run waited `seconds` for no work of its own (another run's publish
  // in its folders): the step under way, and the time before the parse,
  // leave them out.
  void leave_out(double seconds);

  // Prices the run's steps (the parse, the merge, each output) and starts
  // its percentage from 0, or from the share of the seconds before.
  void price(const std::vector<ExportFormat>& outputs, std::int64_t bytes, int file_count);

  // The step reports come from; entering one ends the step before it.
  ProgressBand phase() const { return phase_; }
  void enter(ProgressBand band);
  // Enters the writing of output `index` of `count`.
  void enter_output(int index, int count);
  int output_index() const { return output_index_; }
  // The share of the current output's step done before its writer reports
  // (the cut at the worksheet row limit); its writer's 0..100 fills the rest.
  void set_output_lead(double lead) { output_lead_ = std::clamp(lead, 0.0, 1.0); }

  // The run's percentage for a report of the current step's own 0..100, or
  // nothing when the throttle holds it back (a small step within 0.2 s
  // with the same text). Never below a percentage given before in the run.
  std::optional<double> forward(double step_percent, const std::u32string& text);
  // The run's percentage for a report, throttle aside.
  double percent_of(double step_percent) const;
  // The corrected seconds of the work left at the last report; negative
  // before the run is priced.
  double seconds_left() const { return seconds_left_; }

 private:
  // The priced step the current one is, and its share done at `step_percent`.
  std::size_t step_index() const;
  double step_done(double step_percent) const;
  // Ends the step under way, as observed now.
  void end_step();

  Clock clock_;
  ProgressBands bands_;
  ExpectedWork expected_;
  std::optional<double> run_started_;
  double before_work_ = -1.0;
  RunRepricing prices_;
  bool priced_ = false;
  ProgressBand phase_ = ProgressBand::overall;
  int output_index_ = 0;
  int output_count_ = 1;
  double output_lead_ = 0.0;
  double step_started_ = 0.0;
  double last_observed_ = 0.0;
  bool step_open_ = false;
  double highest_percent_ = 0.0;
  double seconds_left_ = -1.0;
  // The throttle: what last reached the callback, and when.
  double last_time_ = 0.0;
  double last_percent_ = -1.0;
  std::u32string last_text_;
};

// "0.50秒", "12.3秒", "1.67分钟", "2.00天", ...
std::string format_duration(double seconds);

// Byte-based progress of one conversion's file parsing. Shared by the parse
// tasks; every report is made under one mutex, so the progress callback sees
// one call at a time.
class FileParseProgress {
 public:
  using Report = std::function<void(double percent, const std::u32string& text)>;

  // sizes: each file's size, counted as at least 1 byte. parse_workers decides
  // the wording ("并发解析" with more than one).
  FileParseProgress(std::vector<std::int64_t> sizes, int parse_workers, Report report);

  // Records that `bytes` of file `index` have been read (finished: all of it)
  // and reports the new percentage.
  void report_file_progress(int index, std::int64_t bytes, bool finished);

 private:
  std::mutex mutex_;
  std::vector<std::int64_t> sizes_;
  std::vector<std::int64_t> done_per_file_;
  std::int64_t total_bytes_ = 0;
  std::int64_t bytes_done_ = 0;
  std::uint64_t files_completed_ = 0;
  int parse_workers_;
  Report report_;
};

// Row-based progress of the merge of the parsed files. The merge tasks of
// several reports count into it at once; every report is made under one
// mutex, so the progress callback sees one call at a time.
class MergeProgress {
 public:
  using Report = std::function<void(double percent, const std::u32string& text)>;

  // The merge of `rows` rows in `chunks` chunks from `file_count` files,
  // whose staging folders it removes at its end.
  MergeProgress(std::int64_t rows, std::int64_t chunks, int file_count, Report report);

  // So many more rows and chunks merged, and folders removed.
  void add(std::int64_t rows, std::int64_t chunks, std::int64_t folders);
  // So many rows of work found on the way (an expansion of parent columns):
  // the percentage reached stays, and the rest of the band stands for what
  // is left, the new work with it.
  void more(std::int64_t rows);

 private:
  double percent_locked() const;

  std::mutex mutex_;
  std::int64_t units_;
  std::int64_t done_ = 0;
  // The percentage and the units done when work was last found.
  double base_percent_ = 0.0;
  std::int64_t base_done_ = 0;
  std::u32string text_;
  Report report_;
};

// Lets the developer tool and the tests drive the converter's private steps
// that they exercise directly.
struct ReportChunk;

struct ConverterAccess {
  static void report_progress(MMLToXlsxConverter& converter, double percent, const std::u32string& text);
  static std::vector<std::filesystem::path> write_csv_fast(MMLToXlsxConverter& converter,
                                                           const std::filesystem::path& output,
                                                           const std::vector<ReportChunk>& chunks);
  // One output of the format from staged chunks, written aside and put in
  // place only when whole, as a conversion writes it; no output may replace
  // one of the inputs (the files the chunks were read from).
  static std::vector<std::filesystem::path> export_outputs(MMLToXlsxConverter& converter, ExportFormat format,
                                                           const std::filesystem::path& output,
                                                           const std::vector<ReportChunk>& chunks,
                                                           const std::vector<std::filesystem::path>& inputs);
};

}  // namespace mml
