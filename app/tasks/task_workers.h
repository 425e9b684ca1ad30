// The scan and conversion workers: the bodies of the two detached threads on
// which a scan or an export of the main window runs, and the read-only
// results they hand to the GUI thread.
//
// A worker touches no window state. Its job record carries everything it
// needs: the shared event channel it posts to, the task's inputs, the
// progress bands (conversion) and the snapshot of what an error report shows.
// Every task ends with exactly one of "scan_result", "scan_no_valid_txt",
// "done" or "error"; an error after the window's exit path began writes no
// error report. Once the exit path began, a conversion stops at its next
// progress check and leaves none of its outputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/tasks/error_report.h"
#include "app/tasks/event_channel.h"
#include "app/tasks/run_statistics.h"
#include "conversion/conversion_progress.h"
#include "engine/records.h"
#include "engine/split_mode.h"
#include "foundation/json.h"

namespace mml::app {

struct ScanResultPayload {
  std::vector<std::filesystem::path> txt_files;  // listed files holding at least one report
  std::vector<std::u32string> report_names;      // distinct, in order of first appearance
  std::vector<std::pair<std::filesystem::path, std::vector<std::u32string>>> file_reports;  // every listed file
  std::vector<std::u32string> mml_commands;      // distinct, of the files holding reports
  std::vector<std::int64_t> txt_sizes;           // of txt_files, in order (0: unreadable)
  std::vector<std::string> txt_names;            // file_name_for_display of txt_files, in order
  std::uint64_t txt_total_bytes = 0;             // summed sizes of txt_files
  std::uint64_t txt_found_count = 0;             // listed files, with or without reports
};

struct DonePayload {
  std::string summary_text;
  std::vector<ConversionSummary> summaries;
  SplitMode split_mode = SplitMode::partial;
  std::int64_t started_at_ns = 0;  // steady clock
  DistinctFiles input_files;       // of the summaries, sized by the worker
  // This machine's parse statistics with the run recorded by the worker;
  // null when there is no client or recording failed (said in the log).
  Json local_parse_perf;
};

struct ScanJob {
  std::shared_ptr<EventChannel> events;
  std::filesystem::path input_dir;
  ErrorReportSnapshot report_snapshot;
};

struct ConversionJob {
  std::shared_ptr<EventChannel> events;
  std::vector<std::filesystem::path> txt_files;
  std::vector<std::u32string> selected_reports;
  std::vector<std::pair<ExportFormat, std::filesystem::path>> outputs;
  std::vector<std::string> formats;  // the outputs' format names, for the events
  SplitMode split_mode = SplitMode::partial;
  bool compress_output = false;
  std::int64_t started_at_ns = 0;
  double parse_end_percent = ProgressBands::kDefaultParseEnd;
  double write_end_percent = ProgressBands::kDefaultWriteEnd;
  ErrorReportSnapshot report_snapshot;
  // Counts the export as running until its worker has ended (may be null).
  std::shared_ptr<const EventChannel::TaskMark> running;
  // Where the finished run is recorded in this machine's parse statistics
  // (may be null: nothing is recorded).
  std::shared_ptr<CloudClient> cloud;
  // What the export's estimate expects of each step: how the bands are shared.
  ExpectedWork expected_work;
};

void scan_worker(ScanJob job);
void conversion_worker(ConversionJob job);

// Removes the parse folders this process still holds, at start and at an
// exit after every task has ended.
// Best effort: a folder that cannot be removed now names an ended owner, and
// the next conversion into that folder's parent sweeps it, so nothing stays.
void release_parse_folders_best_effort();

// The "conversion_phase" document of an update, as the usage event of a
// finished parse carries it: status, formats and file count, and with the
// engine's report its parse time, bytes, names, commands and schemas.
Json conversion_phase_document(const ConversionPhaseUpdate& update);

// prefix + what; with a written report followed by "\n[LocalLog] " + its path
// and "\n".
std::string task_failure_text(const std::string& prefix, const std::string& what,
                              const ErrorReportSnapshot& snapshot);

// Hands the heap's free pages back to the system a second from now, on a
// thread of its own, so that the GUI thread never waits for it. Called when a
// task has ended and the window has let go of its results.
void return_free_memory_in_background();

// Starts `body` on a detached thread; once it has ended and its captures are
// released, the freed memory goes back to the system (in the background, as
// above). A thread
// that cannot be started leaves no task without its final event: "error" is
// posted with `failure_prefix` and the reason, as a worker would post it. `start` runs the body on a thread
// (a std::thread by default; tests pass their own).
using ThreadStarter = std::function<void(std::function<void()>)>;
void start_detached_worker(std::function<void()> body, EventChannel& events, const std::string& failure_prefix,
                           const ErrorReportSnapshot& snapshot, const ThreadStarter& start = {});

}  // namespace mml::app
