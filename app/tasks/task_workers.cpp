// Scan and conversion thread bodies.
#include "app/tasks/task_workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "app/tasks/run_statistics.h"
#include "conversion/converter.h"
#include "conversion/output_naming.h"
#include "conversion/schema_json.h"
#include "conversion/txt_file_list.h"
#include "engine/parse_temp_folder.h"
#include "engine/scanner.h"
#include "engine/sheet_row_limit.h"
#include "engine/stop_check.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "platform/file_io.h"
#include "platform/memory.h"
#include "platform/stopped_time.h"

namespace mml::app {

namespace fs = std::filesystem;

namespace {

// Appends the names not yet in `list`, in order; `seen` holds the names of
// `list`. A search through the list per name grew with the files times the
// distinct commands, seconds for a folder of tens of thousands of captures.
void append_unique(std::vector<std::u32string>& list, std::unordered_set<std::u32string>& seen,
                   const std::vector<std::u32string>& names) {
  for (const auto& name : names) {
    if (seen.insert(name).second) list.push_back(name);
  }
}

void run_scan(const ScanJob& job) {
  EventChannel& events = *job.events;
  // The window shows this folder from now on; what the scans of other folders
  // left in the scan caches goes.
  std::error_code ec;
  forget_cached_scans_outside(fs::is_directory(job.input_dir, ec) ? job.input_dir : job.input_dir.parent_path());
  const std::vector<fs::path> files = collect_txt_files(job.input_dir);
  if (files.empty()) {
    events.post<UiEventType::ScanNoValidTxt>(std::make_shared<ScanResultPayload>());
    return;
  }
  events.post_log("发现 " + std::to_string(files.size()) + " 个 TXT 文件，开始扫描报表类型。", 0, "");

  std::shared_ptr<EventChannel> channel = job.events;
  const auto results = scan_files_by_file(files, [channel](int completed, int total, int percent) {
    channel->post<UiEventType::ScanProgress>(ScanProgressInfo{completed, total, percent});
  });

  auto payload = std::make_shared<ScanResultPayload>();
  std::unordered_set<std::u32string> seen_reports;
  std::unordered_set<std::u32string> seen_commands;
  for (const auto& [file, result] : results) {
    payload->file_reports.emplace_back(file, result.reports);
    if (result.reports.empty()) continue;
    payload->txt_files.push_back(file);
    const std::int64_t size = platform::file_size_bytes(file).value_or(0);
    payload->txt_sizes.push_back(size);
    payload->txt_names.push_back(file_name_for_display(file));
    payload->txt_total_bytes += static_cast<std::uint64_t>(size);
    append_unique(payload->report_names, seen_reports, result.reports);
    append_unique(payload->mml_commands, seen_commands, result.commands);
  }
  if (payload->txt_files.empty()) {
    auto none = std::make_shared<ScanResultPayload>();
    none->txt_found_count = files.size();
    events.post<UiEventType::ScanNoValidTxt>(std::move(none));
    return;
  }
  payload->txt_found_count = files.size();
  events.post<UiEventType::ScanResult>(std::move(payload));
}

// The local statistics live in files the client reads, decrypts and rewrites;
// on the GUI thread that held the window for up to a few hundred
// milliseconds at the end of an export. stopped_at_start is the process's
// stopped time when the worker began.
Json record_local_statistics(const ConversionJob& job, const std::vector<ConversionSummary>& results,
                             const DistinctFiles& files, double stopped_at_start, double before_work) {
  if (!job.cloud) return Json();
  try {
    const double elapsed = steady_seconds_since(job.started_at_ns);
    const Json stats = run_timing_statistics(results, files, job.split_mode, elapsed);
    // A wait for another run's publish is not overhead the next run should
    // expect, nor is the time the process was stopped: the steps' seconds
    // leave it out, so the elapsed time must too, or it stays as overhead.
    double waited = std::max(platform::stopped_seconds() - stopped_at_start, 0.0);
    for (const ConversionSummary& result : results) waited += result.waited_seconds;
    return record_local_parse_statistics(*job.cloud, stats, elapsed - waited, before_work);
  } catch (...) {
    // The export's event is still queued, without the averages.
    job.events->post_caught_error("本机耗时统计记录失败：", "local_parse_perf_error");
    return Json();
  }
}

void run_conversion(const ConversionJob& job) {
  std::shared_ptr<EventChannel> channel = job.events;
  const double stopped_at_start = platform::stopped_seconds();
  ConversionPhaseUpdate start;
  start.output_format = join(job.formats, ",");
  start.format_count = static_cast<std::int64_t>(job.formats.size());
  start.file_count = static_cast<std::int64_t>(job.txt_files.size());
  channel->post<UiEventType::ConversionPhase>(std::make_shared<const ConversionPhaseUpdate>(start));

  MMLToXlsxConverter converter(
      [channel](const std::string& line) { channel->post_log(line, 0, ""); }, nullptr, kSheetRowLimit, job.split_mode, job.compress_output,
      [channel, start](const PhaseInfo& phase) {
        ConversionPhaseUpdate update = start;
        update.phase = phase.phase;
        update.file_count = phase.file_count;
        update.reported = phase;
        channel->post<UiEventType::ConversionPhase>(std::make_shared<const ConversionPhaseUpdate>(std::move(update)));
      });
  // The window's remaining time follows the price of the work left, as the
  // converter corrects it while the run goes.
  converter.progress_callback = [channel, &converter](double percent, const std::u32string& text) {
    channel->post<UiEventType::Progress>(
        ProgressUpdate{percent, utf32_to_utf8(text), converter.progress.seconds_left()});
  };
  converter.set_progress_bands(job.parse_end_percent, job.write_end_percent);
  converter.set_expected_work(job.expected_work);
  // What the run spends before its parse (listing and sizing the files,
  // the parse folder, earlier runs' journals) is part of its time too.
  // On the work clock, as the progress counts: the steady start less the
  // time the process had been stopped by then.
  converter.progress.set_run_started(static_cast<double>(job.started_at_ns) * 1e-9 - stopped_at_start);
  converter.set_stop_check([channel] {
    if (channel->exit_begun()) throw Stopped("conversion stopped");
  });
  std::vector<ConversionSummary> results =
      converter.convert_files_multi(job.txt_files, job.outputs, job.selected_reports);

  auto done = std::make_shared<DonePayload>();
  done->summary_text = conversion_summaries_text(results);
  done->input_files = distinct_input_files(results);
  done->local_parse_perf = record_local_statistics(job, results, done->input_files, stopped_at_start,
                                                   converter.progress.seconds_before_work());
  done->summaries = std::move(results);
  done->split_mode = job.split_mode;
  done->started_at_ns = job.started_at_ns;
  channel->post<UiEventType::Done>(std::move(done));
}

// Runs a task body; whatever it throws becomes the task's "error" event.
template <typename Body>
void run_task(EventChannel& events, const std::string& prefix, const ErrorReportSnapshot& snapshot, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    // Closing the window during a task releases its parse folder under it;
    // that failure is the exit's doing and leaves no error report beside
    // the user's files.
    const std::string text = error_text(e);
    events.post<UiEventType::Error>(events.exit_begun() ? prefix + text : task_failure_text(prefix, text, snapshot));
  } catch (...) {
    events.post<UiEventType::Error>(prefix + "unknown error");
  }
}

}  // namespace

Json conversion_phase_document(const ConversionPhaseUpdate& update) {
  Json document = Json::object();
  document.set("status", Json(conversion_phase_name(update.phase)));
  if (const std::optional<PhaseInfo>& phase = update.reported) {
    document.set("parse_elapsed_seconds", Json(phase->parse_seconds));
    document.set("txt_total_bytes", Json(phase->total_bytes));
    document.set("report_names", utf8_string_array(phase->report_names));
    document.set("mml_commands", utf8_string_array(phase->mml_commands));
    document.set("report_schemas", report_schemas_json(phase->report_schemas));
  }
  document.set("file_count", Json(update.file_count));
  document.set("output_format", Json(update.output_format));
  document.set("format_index", Json(0));
  document.set("format_count", Json(update.format_count));
  return document;
}

std::string task_failure_text(const std::string& prefix, const std::string& what,
                              const ErrorReportSnapshot& snapshot) {
  std::string text = prefix + what;
  if (std::optional<fs::path> report = write_error_report(snapshot, text)) {
    text += "\n[LocalLog] " + path_display_text(*report) + "\n";
  }
  return text;
}

void scan_worker(ScanJob job) {
  run_task(*job.events, "scan failed: ", job.report_snapshot, [&] { run_scan(job); });
}

void conversion_worker(ConversionJob job) {
  run_task(*job.events, "conversion failed: ", job.report_snapshot, [&] { run_conversion(job); });
}

void release_parse_folders_best_effort() {
  try {
    release_all_parse_temp_dirs();
  } catch (const std::exception&) {
    // Left for the stale-folder sweep, as the declaration says.
  }
}

namespace {
// Tasks started so far in this process.
std::atomic<std::uint64_t> tasks_started{0};
}  // namespace

void return_free_memory_in_background() {
  try {
    // The trim holds each heap's lock while it walks it; a moment later the
    // window has shown the task's end and the worker has freed what it held.
    // A task started in that moment is using the heaps, and the window
    // allocating for it would wait for the trim: that task's own end trims.
    const std::uint64_t started_before = tasks_started.load();
    std::thread([started_before] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (tasks_started.load() == started_before) platform::return_free_memory();
    }).detach();
  } catch (const std::exception&) {
    // Kept until the next task's end; nothing else depends on it.
  }
}

void start_detached_worker(std::function<void()> body, EventChannel& events, const std::string& failure_prefix,
                           const ErrorReportSnapshot& snapshot, const ThreadStarter& start) {
  // The task's job, its file lists and its converter are gone before the
  // freed memory goes back, not after. Not at once: the worker ends just as
  // the window handles the task's last event, and a trim then would hold the
  // heaps the window frees that event's results into.
  ++tasks_started;
  std::function<void()> run = [body = std::move(body)]() mutable {
    body();
    body = nullptr;
    return_free_memory_in_background();
  };
  try {
    if (start) {
      start(std::move(run));
    } else {
      std::thread(std::move(run)).detach();
    }
  } catch (const std::exception& e) {
    events.post<UiEventType::Error>(task_failure_text(failure_prefix, e.what(), snapshot));
  } catch (...) {
    events.post<UiEventType::Error>(failure_prefix + "unknown error");
  }
}

}  // namespace mml::app
