// The progress file of a parse job, which the bridge polls: stage, an overall
// percentage that never goes back, the percentage within the stage, the
// latest status text, the elapsed time and what to do next.
//
// The percentage is the conversion engine's: the share of the job's expected
// work that is done, which the engine reports as the work moves. No guess
// from the clock is mixed in, so the file reads what the window reads.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "conversion/conversion_progress.h"

namespace mml {

// The job as the bridge reads it: running until it ends completed or failed.
enum class JobStatus { running, completed, failed };
// Where the job is: preparing, then parsing (summarizing while it totals its
// times), exporting, and at its end completed or failed.
enum class JobStage { preparing, parsing, summarizing, exporting, completed, failed };

// The stage of a running job whose converter reports from `step`.
JobStage job_stage_of(ProgressBand step);

// The names the progress document writes: "running", "completed", "failed";
// "preparing", "parsing", "summarizing", "exporting", "completed", "failed".
const std::string& job_status_name(JobStatus status);
const std::string& job_stage_name(JobStage stage);

class SkillProgressWriter {
 public:
  using Clock = std::chrono::steady_clock;
  using ClockSource = std::function<Clock::time_point()>;

  // An empty or blank path leaves the writer inert. The bands are where the
  // converter's parsing and writing end; they scale stage_progress_percent.
  // clock: tests only.
  SkillProgressWriter(const std::string& progress_path, double parse_end_percent, double write_end_percent,
                      ClockSource clock = nullptr);

  // Takes the converter's bands (the constructor's rules); documents written
  // before keep their figures.
  void set_bands(double parse_end_percent, double write_end_percent);

  // Writes one document; never throws. A path that names anything but a
  // regular file (a folder, a FIFO, a device) is never written.
  // A running job's percentage stays within the writing band's end and
  // below 100.
  void update(double percent, const std::string& status_text, JobStage stage, JobStatus status);
  // The converter's progress callback, with the step it reports from, which
  // gives the stage. A report of the step the last document's report came
  // from, saying the same but for its counts, within
  // kLeastSecondsBetweenReports of that document and less than
  // kLeastPointsBetweenReports on from it, is held instead of written: the
  // converter reports every file it parses, and a document each (made,
  // written and moved into place under the converter's lock) held the parse
  // of 10,000 small captures up by a third of its time. A new step, a new
  // thing said (a wait, an output done) and a bar moved on are written at
  // once; the next report, write_held() or any update() takes the place of
  // one held.
  void on_converter_progress(double percent, const std::u32string& text, ProgressBand step);
  static constexpr double kLeastSecondsBetweenReports = 0.1;
  static constexpr double kLeastPointsBetweenReports = 0.5;
  // Writes the converter's report held back, if any: its last one is the
  // state the job stays in once the converter is done.
  void write_held();

  std::filesystem::path path;
  std::string job_id;  // "job_id" of every document: the answer's job id
  Clock::time_point started_at;
  double parse_end_percent;
  double write_end_percent;
  double last_percent = 0.0;

 private:
  struct HeldReport {
    double percent;
    std::u32string text;
    ProgressBand step;
  };

  ClockSource clock_;
  // When the last document was written, and the converter's step and text
  // (its counts left out) when a report of it wrote that document.
  std::optional<Clock::time_point> written_at_;
  std::optional<ProgressBand> written_step_;
  std::u32string written_words_;
  std::optional<HeldReport> held_;
};

// One decimal place, ties to even.
double round_1_decimal(double value);

}  // namespace mml
