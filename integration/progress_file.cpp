// Job progress file.
#include "integration/progress_file.h"

#include <algorithm>
#include <cmath>

#include "engine/progress_bands.h"
#include "foundation/encoding.h"
#include "foundation/json.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "integration/atomic_write.h"
#include "integration/job_workspace.h"
#include "integration/request_fields.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

// Turns the progress reports of a job into JSON documents that replace one another at a single
// path. The constructor settles the path, the bands and the start time; converter reports then
// enter through on_converter_progress(), which passes them to update() or keeps the latest one
// back. Every document is built and written in update(), which also clears the marks that decide
// whether the next report may wait, so its callers set those marks after it returns. write_held()
// belongs after the converter's last report and before the closing update(), which would drop a
// report still held.
double seconds_between(SkillProgressWriter::Clock::time_point from, SkillProgressWriter::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// nearbyint() follows the current rounding mode, by default ties to even: 12.25 becomes 122.5,
// then 122, and gives 12.2, while 12.75 gives 12.8.
double round_1_decimal(double value) { return std::nearbyint(value * 10.0) / 10.0; }

const std::string& job_status_name(JobStatus status) {
  static const std::string running = "running";
  static const std::string completed = "completed";
  static const std::string failed = "failed";
  switch (status) {
    case JobStatus::completed:
      return completed;
    case JobStatus::failed:
      return failed;
    case JobStatus::running:
      break;
  }
  return running;
}

const std::string& job_stage_name(JobStage stage) {
  // The order matters: the switch below picks names by index.
  static const std::string names[] = {"preparing", "parsing", "summarizing", "exporting", "completed", "failed"};
  switch (stage) {
    case JobStage::preparing:
      return names[0];
    case JobStage::parsing:
      return names[1];
    case JobStage::summarizing:
      return names[2];
    case JobStage::exporting:
      return names[3];
    case JobStage::completed:
      return names[4];
    case JobStage::failed:
      break;
  }
  return names[5];
}

SkillProgressWriter::SkillProgressWriter(const std::string& progress_path, double parse_end, double write_end,
                                         ClockSource clock)
    : clock_(clock ? std::move(clock) : ClockSource([] { return Clock::now(); })) {
  const std::string trimmed = trim_ascii_whitespace(progress_path);
  // A blank path leaves `path` empty, and update() then returns before it does anything.
  if (!trimmed.empty()) {
    // The document replaces the name the bridge gave: a link there is
    // replaced, and what it leads to (a file of the user's) is left alone.
    const fs::path expanded = expand_home_path(trimmed);
    path = expanded.empty() ? utf8_path_or_empty(trimmed) : entry_path(expanded);
  }
  // The bands go through set_bands() so that the constructor and a later change are limited by the
  // same rule.
  set_bands(parse_end, write_end);
  // Read from clock_, as every later time is, so that differences stay meaningful with an injected
  // clock.
  started_at = clock_();
}

void SkillProgressWriter::set_bands(double parse_end, double write_end) {
  const ProgressBands bands = ProgressBands::limited(parse_end, write_end);
  parse_end_percent = bands.parse_end;
  write_end_percent = bands.write_end;
}

void SkillProgressWriter::update(double percent, const std::string& status_text, JobStage stage_argument,
                                 JobStatus status) {
  if (path.empty()) return;
  JobStage stage = stage_argument;
  // An ended status overrides the stage passed in, so the document can't say "completed" beside
  // "exporting".
  switch (status) {
    case JobStatus::completed:
      stage = JobStage::completed;
      break;
    case JobStatus::failed:
      stage = JobStage::failed;
      break;
    case JobStatus::running:
      break;
  }
  // NaN is replaced first because std::clamp would hand it through unchanged.
  double value = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0);
  // A running job never shows more than the window's bar can: 99.
  if (status == JobStatus::running) value = std::min({value, write_end_percent, ProgressBands::kMostWhileRunning});
  if (status == JobStatus::failed && value <= 0) value = last_percent;
  // Keeps the bar from going back: after 40, a report of 35 still shows 40, and a failure reported
  // with 0 keeps the 40 too.
  last_percent = std::max(value, last_percent);
  const double progress = last_percent;
  const ProgressBands bands{parse_end_percent, write_end_percent};
  // A failed job keeps this overall figure as its stage percentage, since no band belongs to that
  // stage.
  double stage_percent = progress;
  switch (stage) {
    case JobStage::preparing:
    case JobStage::parsing:
    case JobStage::summarizing:
      stage_percent = bands.within_parse(progress);
      break;
    case JobStage::exporting:
      stage_percent = bands.within_writing(progress);
      break;
    case JobStage::completed:
      stage_percent = 100.0;
      break;
    case JobStage::failed:
      break;
  }
  Json document = Json::object();
  document.set("job_id", job_id);
  document.set("status", job_status_name(status));
  document.set("stage", job_stage_name(stage));
  document.set("progress_percent", round_1_decimal(progress));
  document.set("stage_progress_percent", round_1_decimal(stage_percent));
  document.set("status_text", status_text);
  document.set("elapsed_seconds", round_1_decimal(seconds_between(started_at, clock_())));
  document.set("poll_after_seconds", 5);
  document.set("user_update_after_seconds", 30);
  // Both ways of ending give the same next action; "status" tells them apart.
  document.set("next_action", status == JobStatus::running ? "poll_job_status" : "inform_user_completed");
  document.set("updated_at_utc", now_utc_iso8601());
  // Set before the write is tried, so a failed write also starts the waiting time of the next
  // converter report.
  written_at_ = clock_();
  // With no step recorded, the next converter report can't match and is written at once, whatever
  // its text.
  written_step_.reset();
  held_.reset();
  try {
    write_json_atomically(path, document);
  } catch (const std::exception&) {
    // The bridge reads the previous document; the job goes on.
  }
}

JobStage job_stage_of(ProgressBand step) {
  switch (step) {
    case ProgressBand::summarizing:
      return JobStage::summarizing;
    case ProgressBand::exporting:
      return JobStage::exporting;
    // Overall and merging have no stage of their own and are shown as parsing.
    case ProgressBand::overall:
    case ProgressBand::parsing:
    case ProgressBand::merging:
      break;
  }
  return JobStage::parsing;
}

namespace {

// A report's text with each run of digits as one '#': the reports of one
// kind of work differ only in their counts.
std::u32string words_of(const std::u32string& text) {
  std::u32string words;
  for (const char32_t c : text) {
    // Only ASCII digits count, and a point splits a run: "file 12 of 340" becomes "file # of #",
    // but "1.5" becomes "#.#".
    const bool digit = c >= U'0' && c <= U'9';
    if (!digit) {
      words.push_back(c);
    } else if (words.empty() || words.back() != U'#') {
      words.push_back(U'#');
    }
  }
  return words;
}

}  // namespace

void SkillProgressWriter::on_converter_progress(double percent, const std::u32string& text, ProgressBand step) {
  std::u32string words = words_of(text);
  // Measured as the document would show it: past the writing band's end
  // (the parse folder's removal) the bar shows no move.
  const double shown = std::min({percent, write_end_percent, ProgressBands::kMostWhileRunning});
  // With the last document at 40.0, the same words from the same step 0.05 seconds later are held
  // at 40.3 and written at 40.5. The last test is negated so that a NaN percentage counts as no
  // move.
  if (written_at_ && written_step_ == step && words == written_words_ &&
      seconds_between(*written_at_, clock_()) < kLeastSecondsBetweenReports &&
      !(shown - last_percent >= kLeastPointsBetweenReports)) {
    // Replaces a report already held; only the latest matters.
    held_ = HeldReport{percent, text, step};
    return;
  }
  update(percent, utf32_to_utf8(text), job_stage_of(step), JobStatus::running);
  // Must follow update(), which resets the step. On an inert writer written_at_ stays unset, so no
  // report is ever held.
  written_step_ = step;
  written_words_ = std::move(words);
}

void SkillProgressWriter::write_held() {
  if (!held_) return;
  // A copy, because update() resets held_ while the step and text are still needed below.
  const HeldReport held = *held_;
  update(held.percent, utf32_to_utf8(held.text), job_stage_of(held.step), JobStatus::running);
  written_step_ = held.step;
  written_words_ = words_of(held.text);
}

}  // namespace mml
