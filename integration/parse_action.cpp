// Parse action.
#include "integration/parse_action.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

#include "cloud/cloud_client.h"
#include "conversion/conversion_progress.h"
#include "conversion/converter.h"
#include "conversion/output_naming.h"
#include "engine/output_staging.h"
#include "engine/output_targets.h"
#include "engine/price_list.h"
#include "engine/sheet_row_limit.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "foundation/version.h"
#include "integration/atomic_write.h"
#include "integration/completion_record.h"
#include "integration/execution_lock.h"
#include "integration/heartbeat.h"
#include "integration/job_cloud.h"
#include "integration/job_failure.h"
#include "integration/job_paths.h"
#include "integration/job_stop.h"
#include "integration/job_workspace.h"
#include "integration/preflight_scan.h"
#include "integration/progress_file.h"
#include "integration/report_selection.h"
#include "integration/request_fields.h"
#include "integration/response.h"
#include "integration/skill_error_log.h"
#include "integration/usage_events.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"
#include "platform/stopped_time.h"
#include "writers/sqlite_writer.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

// The start of the answer's message when the job fails, before the reason.
constexpr const char* kJobFailedPrefix = "解析或导出失败：";
// The same when the outputs are in place and only the manifest failed.
constexpr const char* kManifestFailedPrefix = "输出文件已导出，但任务清单未能写入：";

// A progress file written over a folder, FIFO or device would replace it
// with a regular file.
void refuse_special_progress_path(const SkillProgressWriter& progress) {
  if (progress.path.empty()) return;
  // A path spelled as a folder ("p/", "p/.") is one, whether or not it
  // exists yet.
  if (is_named_as_folder(progress.path) || !platform::is_regular_file_or_missing(progress.path)) {
    throw std::invalid_argument("进度文件路径不能指向文件夹、管道或设备文件。");
  }
}

// A progress path whose folder cannot be made or takes no file would leave
// the bridge without a progress document for the whole job. Checked once
// the paths are known not to clash, since the check makes the folder.
void refuse_unwritable_progress_path(const SkillProgressWriter& progress) {
  if (progress.path.empty()) return;
  if (const std::error_code ec = document_place_error(progress.path)) {
    throw std::runtime_error(file_error_text("os.replace failed", progress.path, ec.message()));
  }
}

// Rethrows the error in flight as SkillJobFailed with the message the
// bridge shows its user, keeping the error itself for the log. After a stop
// signal the job failed because it was stopped, whatever error the stop
// surfaced as.
[[noreturn]] void throw_job_failure(const std::string& prefix) {
  try {
    throw;
  } catch (const std::exception& e) {
    std::throw_with_nested(SkillJobFailed(job_stop_requested() ? job_stopped_text() : prefix + error_text(e)));
  }
}

// The progress file's last status text of a job that failed: a stopped job
// says it was stopped.
std::string failed_status_text() { return job_stop_requested() ? job_stopped_text() : "解析或导出失败。"; }

// The failed-parse event informs; the job's own error is what the caller
// gets, whatever the queue or the network says.
void report_failed_parse(CloudClient& client, const std::string& request_id, const std::vector<fs::path>& valid_files,
                         const std::string& opened_at, const std::string& model, const Json& request,
                         const std::exception& error) {
  try {
    queue_parse_failed_event(client, request_id, valid_files, opened_at, model, request, skill_error_type_name(error));
  } catch (const std::exception&) {
    // Only the statistics lose this failure; the job's error still reaches
    // the caller and the error log.
  }
}

// Releases the lock on every way out of the job.
struct LockRelease {
  SkillExecutionLock& lock;
  ~LockRelease() { lock.release(); }
};

// Validate: the parameters, the input files and the report selection. An
// answer when the request is refused; the selection otherwise.
std::optional<IntegrationResponse> validate_parse_request(const Json& request, const SkillRequestFields& fields,
                                                          std::vector<fs::path>& input_files,
                                                          std::optional<ReportSelection>& chosen) {
  const Json none = Json::object();
  if (fields.ai_model_name.empty()) {
    return make_integration_response(false, "ai_model_name_required", "解析请求必须提供 AI 模型名称。", none);
  }
  if (!fields.output_format) {
    return make_integration_response(false, "invalid_output_format", "导出格式仅支持 csv、xlsx 或 db。", none);
  }
  if (!fields.split_mode) {
    return make_integration_response(false, "invalid_split_mode", "子列拆分仅支持 partial、all 或 none。", none);
  }
  Json unreadable = Json::array();
  input_files = collect_request_input_files(request, &unreadable);
  if (input_files.empty()) {
    Json data = Json::object();
    add_unreadable_inputs(data, unreadable);
    return make_integration_response(false, "no_valid_txt", kNoValidTxtMessage, data);
  }
  Json refusal;
  try {
    chosen = select_reports(request, input_files, fields.select_all_reports, refusal);
  } catch (const std::exception&) {
    // A capture that cannot be read: the answer names it and the reason.
    throw_job_failure(kJobFailedPrefix);
  }
  if (!chosen) return refusal;
  return std::nullopt;
}

// Job record: what the completion event and the manifest tell of the job.
ParseCompletion open_job_record(const std::string& request_id, const SkillRequestFields& fields,
                                const ReportSelection& chosen) {
  ParseCompletion job;
  job.request_id = request_id;
  job.ai_model_name = fields.ai_model_name;
  job.output_format = *fields.output_format;
  job.split_mode = *fields.split_mode;
  job.compress_output = fields.compress_output;
  job.valid_files = chosen.valid_files;
  job.selection = chosen.selection;
  job.opened_at_utc = now_utc_iso8601();
  for (const fs::path& file : job.valid_files) {
    throw_if_job_stopped();
    job.total_bytes += input_file_size(file);
  }
  return job;
}

// Where the job writes: the workspace, and the plan of paths its later
// steps check what they publish against.
struct JobPlace {
  JobWorkspace workspace;
  std::optional<JobPathPlan> plan;
  bool generated_name = false;
};

// The output path as the request names it: the folder's links resolved, a
// link at the file's own name kept (publishing replaces the link itself);
// nothing is created.
struct RequestedOutput {
  fs::path path;
  bool generated_name = false;
};

RequestedOutput requested_output(const std::string& output_path_text, ExportFormat output_format) {
  const fs::path expanded = expand_home_path(output_path_text);
  if (expanded.empty() || trim_ascii_whitespace(path_text_for_display(expanded)).empty()) {
    throw std::invalid_argument("必须提供输出路径。");
  }
  const std::string ext = to_lower_ascii(expanded.extension().native());
  const bool named_for_format = ext == export_format_extension(output_format);
  std::error_code ec;
  RequestedOutput result;
  if (output_format == ExportFormat::csv) {
    // Any other name than "*.csv" is a folder here, made when missing; a
    // "*.csv" folder takes the files as on every road.
    result.path = named_for_format ? csv_output_path(expanded) : expanded / kCsvPlaceholderFileName;
  } else if (named_for_format && !fs::is_directory(expanded, ec)) {
    result.path = expanded;
  } else {
    result.path = expanded / utf8_path_or_empty(output_file_name_for_format(default_export_base_name(), output_format));
    result.generated_name = true;
  }
  result.path = entry_path(result.path);
  return result;
}

// The output path with its folder made and resolved again now that it
// exists. A folder that cannot be made is refused with the reason of the
// step that failed, not with a later step's "No such file or directory".
fs::path created_output_path(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw fs::filesystem_error("cannot create folder", path.parent_path(), ec);
  return canonical_or_same(path.parent_path()) / path.filename();
}

bool has_extension_of(const RequestedOutput& output, ExportFormat format) {
  return to_lower_ascii(output.path.extension().native()) == export_format_extension(format);
}

// What publishing the output replaces beside the output itself: a
// database's journal and write-ahead files go aside with the file it replaces.
std::vector<fs::path> output_companions(const RequestedOutput& output) {
  return has_extension_of(output, ExportFormat::db) && !output.generated_name ? sqlite_companion_files(output.path)
                                                                               : std::vector<fs::path>();
}

// The paths the job will write beside its inputs: the output with its
// companions, the manifest, the jobs folder and the progress file.
void add_job_paths(JobPathPlan& plan, const RequestedOutput& output, const std::string& request_id,
                   const fs::path& progress_path) {
  using Role = JobPathPlan::Role;
  const fs::path folder = output.path.parent_path();
  // A CSV job writes files named after its reports into the folder.
  const bool csv = has_extension_of(output, ExportFormat::csv);
  plan.add(csv ? Role::kCsvOutputs : output.generated_name ? Role::kGeneratedOutput : Role::kOutput, output.path);
  for (const fs::path& companion : output_companions(output)) plan.add(Role::kOutput, companion);
  plan.add(Role::kManifest, folder / job_manifest_file_name(request_id));
  plan.add(Role::kJobsFolder, folder / kJobsFolderName);
  plan.add(Role::kProgress, progress_path);
}

// Workspace: the output path resolved and every path of the job checked,
// then the job's own folder beside the output. A response path that clashes
// leaves at once: no event, no answer.
JobPlace prepare_workspace(CloudClient& client, const Json& request, const std::vector<fs::path>& inputs,
                           const fs::path& response_path, ParseCompletion& job,
                           const SkillProgressWriter& progress) {
  try {
    JobPlace place;
    const RequestedOutput output = requested_output(request.get_string("output_path", ""), job.output_format);
    refuse_special_progress_path(progress);
    place.plan.emplace(request, inputs, response_path);
    add_job_paths(*place.plan, output, job.request_id, progress.path);
    place.plan->refuse_clashes();
    // A given name (a generated one passes over whatever holds it; a CSV
    // job's only names its folder) that publishing would put a file in
    // place of: a FIFO, a device.
    if (!output.generated_name && !has_extension_of(output, ExportFormat::csv)) {
      OutputTargets().add(output.path, "os.replace failed", output_companions(output));
    }
    refuse_unusable_manifest_place(output.path.parent_path(), job.request_id);
    refuse_unwritable_progress_path(progress);
    job.final_output_path = created_output_path(output.path);
    place.generated_name = output.generated_name;
    place.workspace = prepare_job_workspace(job.final_output_path, job.request_id);
    return place;
  } catch (const ResponsePathClash&) {
    throw;
  } catch (const std::exception& e) {
    report_failed_parse(client, job.request_id, job.valid_files, job.opened_at_utc, job.ai_model_name, request, e);
    throw_job_failure(kJobFailedPrefix);
  }
}

// The bridge sees the job before any cloud request, which may wait for its
// whole time-out; then the queued usage events get their chance to leave.
// The job starts at `percent`: the checks before it read every capture.
// A cloud request that takes longer than this waits on the server: the
// time past it is no cost of this machine's, which a later job should not
// expect again.
constexpr double kUsualCloudAnswerSeconds = 2.0;

// Returns the seconds the upload waited past the cloud's usual answer.
double announce_job_start(CloudClient& client, SkillProgressWriter& progress, double percent) {
  progress.update(percent, "请求校验通过，即将开始解析。", JobStage::preparing, JobStatus::running);
  // On the work clock: a stop meanwhile is left out of the job once, as
  // stopped time, not a second time as this wait.
  const double started = work_now_seconds();
  try {
    upload_skill_usage_queue(client, 10, 50);
  } catch (const std::exception&) {
    // The events stay queued for the upload after the job.
  }
  return std::max(work_now_seconds() - started - kUsualCloudAnswerSeconds, 0.0);
}

// Tells how long a publish waited for another run's publish in its folder:
// from the moment it says it waits to its last try, on the work clock (a
// stop meanwhile is counted as a stop, once).
struct PublishWait {
  std::optional<double> began;
  double last_try = 0.0;

  double seconds() const { return began ? std::max(last_try - *began, 0.0) : 0.0; }
};

// Where parsing ends and writing ends on the progress scale, and what the
// estimate expects of the job.
struct JobBands {
  double parse_end = ProgressBands::kDefaultParseEnd;
  double write_end = ProgressBands::kDefaultWriteEnd;
  ExpectedWork expected;
  double fixed_seconds = 0.0;  // the estimate's overhead around the work
  double fixed_before_seconds = -1.0;  // of it, before the work; negative when unknown
};

// Estimate: the cloud's time estimate moves the bands; without one parsing
// ends where its measured cost beside the output's puts it, as the converter
// places it. The progress file takes the same bands.
JobBands apply_time_estimate(CloudClient& client, const ParseCompletion& job, SkillProgressWriter& progress) {
  JobBands bands;
  bands.parse_end =
      bands_without_estimate(job.total_bytes, static_cast<int>(job.valid_files.size()), {job.output_format}).parse_end;
  try {
    const ParseTimeEstimate estimate =
        client.estimate_parse_time(job.total_bytes, {export_format_name(job.output_format)},
                                   static_cast<int>(job.valid_files.size()));
    if (estimate.parse_seconds > 0 || estimate.write_seconds > 0) {
      bands.parse_end = estimate.parse_end_percent;
      bands.write_end = estimate.write_end_percent;
      bands.expected = {estimate.parse_seconds, estimate.write_seconds, estimate.write_seconds_by_format};
      bands.fixed_seconds = estimate.fixed_seconds;
      bands.fixed_before_seconds = estimate.fixed_before_seconds;
    }
  } catch (const std::exception&) {
    // No estimate is a specified case: the measured bands stay.
  }
  progress.set_bands(bands.parse_end, bands.write_end);
  return bands;
}

// The bands once the job has spent `seconds` of its overhead (the
// estimate, the usage upload, the heartbeat's first word, which wait on the
// cloud) before the conversion, which counts them as work done. The
// progress file takes them too.
JobBands bands_after_job_overhead(const JobBands& bands, double seconds, SkillProgressWriter& progress) {
  JobBands later = bands;
  const ProgressBands shares =
      bands_after_overhead({bands.parse_end, bands.write_end}, bands.expected, bands.fixed_seconds, seconds,
                           bands.fixed_before_seconds);
  later.parse_end = shares.parse_end;
  later.write_end = shares.write_end;
  progress.set_bands(later.parse_end, later.write_end);
  return later;
}

// Where the bar stands once the request's checks, begun at `received` (work
// clock seconds), are over: their share of the job priced as the converter prices
// it.
double percent_after_checks(const ParseCompletion& job, const JobBands& bands, double received) {
  ConversionProgress start;
  start.set_bands(bands.parse_end, bands.write_end);
  start.set_expected_work(bands.expected);
  start.set_run_started(received);
  start.price({job.output_format}, job.total_bytes, static_cast<int>(job.valid_files.size()));
  start.enter(ProgressBand::parsing);
  return start.percent_of(0);
}

// What completing the journals of runs killed while publishing did, kept
// where the user finds it after the answer is gone.
void log_recovery(const std::string& request_id, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::string details;
  for (const std::string& line : lines) details += line + "\n";
  // The head stays one line whatever the request id holds.
  std::string id;
  for (char c : request_id) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) id.push_back(c);
  }
  append_skill_error_log("任务 " + id + " 处理了上次中断的发布：", details);
}

struct ConvertedOutputs {
  ConversionSummary summary;
  std::vector<std::string> generated;
};

// Convert: the conversion into the workspace, then each output checked and
// published beside the requested path. A failure marks the progress file
// failed, queues the failed-parse event and ends the job.
// received: when the request was taken up (work clock seconds); its checks (the
// scan of every capture) count as work the bar has done.
ConvertedOutputs convert_and_publish(CloudClient& client, const Json& request, const ParseCompletion& job,
                                     const JobPlace& place, JobPublishing& publishing, const JobBands& bands,
                                     SkillProgressWriter& progress, SkillHeartbeat& heartbeat,
                                     SkillLogCollector& logs, double received) {
  ConvertedOutputs converted;
  try {
    MMLToXlsxConverter converter(
        [&logs](const std::string& line) { logs.collect_skill_log_line(line); }, nullptr, kSheetRowLimit,
        job.split_mode, job.compress_output,
        [&heartbeat](const PhaseInfo& phase) { heartbeat.on_converter_phase(phase); });
    // The stage follows the step the converter reports from.
    converter.progress_callback = [&progress, &converter](double percent, const std::u32string& text) {
      progress.on_converter_progress(percent, text, converter.progress.phase());
    };
    converter.set_progress_bands(bands.parse_end, bands.write_end);
    converter.set_expected_work(bands.expected);
    // The process ends with the job: its heaps go back to the system then.
    converter.return_free_memory_at_end = false;
    converter.progress.set_run_started(received);
    // A stop signal ends the conversion wherever it is: between lines of a
    // capture, rows of a table, inputs of the run.
    converter.set_stop_check(throw_if_job_stopped);
    std::vector<std::u32string> filter;
    // The names are the request's, not the system's: a broken sequence reads as
    // U+FFFD, never as a character it was not.
    for (const std::string& name : job.selection) filter.push_back(utf8_to_utf32_strict(name));
    converted.summary =
        converter.convert_files(job.valid_files, place.workspace.staged_output_path, filter, job.output_format);
    // The converter's last word stays on the file while the job publishes.
    progress.write_held();
    throw_if_job_stopped();
    // Each file publishing puts in place is checked first: a CSV linked to
    // an input or to another of the job's files fails the job with the old
    // files kept, and a progress file it would have replaced, being the
    // user's file, is left as it is.
    for (const fs::path& target : job_output_targets(converted.summary, job.final_output_path)) {
      bool progress_clash = false;
      try {
        place.plan->refuse_as_published(target, progress_clash);
      } catch (const std::exception&) {
        if (progress_clash) progress.path.clear();
        throw;
      }
      refuse_unreplaceable_output(target, "os.replace failed");
    }
    // The manifest's place is checked again before anything is parked.
    refuse_unusable_manifest_place(job.final_output_path.parent_path(), job.request_id);
    refuse_moved_workspace(place.workspace);
    converted.generated = publishing.publish(converted.summary);
    log_recovery(job.request_id, publishing.recovery_log());
  } catch (const std::exception& e) {
    log_recovery(job.request_id, publishing.recovery_log());
    heartbeat.stop();
    progress.update(0, failed_status_text(), JobStage::failed, JobStatus::failed);
    report_failed_parse(client, job.request_id, job.valid_files, job.opened_at_utc, job.ai_model_name, request, e);
    throw_job_failure(kJobFailedPrefix);
  }
  return converted;
}

// Record: the completion event and the local statistics.
void record_completion(CloudClient& client, const Json& request, ParseCompletion& job,
                       const ConversionSummary& summary, SkillHeartbeat& heartbeat) {
  heartbeat.stop();
  job.closed_at_utc = now_utc_iso8601();
  record_parse_completion(client, request, job, summary);
}

// The upload after the job; its outcome goes into the manifest either way.
Json upload_usage_after_job(CloudClient& client) {
  try {
    return upload_skill_usage_queue(client, 10, 50);
  } catch (const std::exception& e) {
    return failed_upload_document(e);
  }
}

// Manifest: the job's record as written beside the outputs.
Json job_manifest(const Json& request, const ParseCompletion& job, const std::vector<std::string>& generated,
                  const Json& upload) {
  Json input_names = Json::array();
  for (const fs::path& file : job.valid_files) input_names.push_back(file_name_for_display(file));
  Json manifest = Json::object();
  manifest.set("schema_version", 1);
  manifest.set("job_id", job.request_id);
  manifest.set("status", job_status_name(JobStatus::completed));
  manifest.set("app_version", kAppVersion);
  manifest.set("skill_version", request_skill_version(request));
  manifest.set("ai_model_name", job.ai_model_name);
  manifest.set("input_file_names", input_names);
  manifest.set("input_file_count", static_cast<std::int64_t>(job.valid_files.size()));
  manifest.set("input_total_bytes", job.total_bytes);
  manifest.set("selected_reports", string_array(job.selection));
  manifest.set("output_format", export_format_name(job.output_format));
  manifest.set("split_mode", split_mode_name(job.split_mode));
  manifest.set("compress_output", job.compress_output);
  manifest.set("generated_outputs", string_array(generated));
  manifest.set("started_at_utc", job.opened_at_utc);
  manifest.set("finished_at_utc", job.closed_at_utc);
  manifest.set("elapsed_seconds", job.elapsed);
  manifest.set("usage_upload", upload);
  return manifest;
}

// Answer: the manifest's members the bridge relays, the manifest's path and
// the job's last log lines.
IntegrationResponse parse_completed_answer(const std::string& request_id, const Json& manifest,
                                           const fs::path& manifest_path, const SkillLogCollector& logs,
                                           const ConversionSummary& summary,
                                           const std::vector<std::string>& recovery_log) {
  Json data = Json::object();
  for (const char* key : {"input_file_names", "input_file_count", "input_total_bytes", "selected_reports",
                          "output_format", "split_mode", "compress_output", "generated_outputs", "started_at_utc",
                          "finished_at_utc", "elapsed_seconds", "usage_upload"}) {
    data.set(key, manifest[key]);
  }
  data.set("job_id", request_id);
  data.set("job_manifest", path_text_for_display(manifest_path));
  data.set("logs", string_array(logs.last_lines(100)));
  merge_members(data, make_workflow_block("completed", "inform_user_completed",
                                          "解析与导出已完成。请立即向用户报告 generated_outputs、所选报表、文件数量、总大小和耗时。",
                                          Json::array(), true, false));
  // The answer keeps no log lines: what the job did to a killed run's
  // files is told in its message.
  std::string message = conversion_summary_text(summary);
  for (const std::string& line : recovery_log) message += "\n" + line;
  return make_integration_response(true, "parse_completed", message, data);
}

}  // namespace

fs::path resolve_output_path(const std::string& output_path_text, ExportFormat output_format) {
  return created_output_path(requested_output(output_path_text, output_format).path);
}

void add_parse_job_paths(JobPathPlan& plan, const Json& request, const SkillRequestFields& fields) {
  if (!fields.output_format) return;
  try {
    const RequestedOutput output = requested_output(request.get_string("output_path", ""), *fields.output_format);
    const ProgressBands defaults;
    const SkillProgressWriter progress(request.get_string("progress_path", ""), defaults.parse_end,
                                       defaults.write_end);
    add_job_paths(plan, output, skill_request_id(request), progress.path);
  } catch (const std::invalid_argument&) {
    // No output path: the job refuses the request itself.
  }
}

IntegrationResponse run_parse_action(CloudClient& client, const Json& request, const SkillRequestFields& fields,
                                     const fs::path& response_path) {
  // On the work clock, as the converter's progress counts: a stop of the
  // process during the checks is not work they did.
  const double received = work_now_seconds();
  std::optional<ReportSelection> chosen;
  std::vector<fs::path> input_files;
  if (std::optional<IntegrationResponse> refusal = validate_parse_request(request, fields, input_files, chosen)) {
    return *refusal;
  }

  const std::string request_id = skill_request_id(request);
  SkillExecutionLock lock(request_id, "parse");
  lock.acquire();
  LockRelease release{lock};

  ParseCompletion job = open_job_record(request_id, fields, *chosen);
  // Written with the default bands until the estimate is known.
  const ProgressBands defaults;
  SkillProgressWriter progress(request.get_string("progress_path", ""), defaults.parse_end, defaults.write_end);
  progress.job_id = request_id;
  const JobPlace place = prepare_workspace(client, request, input_files, response_path, job, progress);
  JobWorkspaceGuard workspace_guard(place.workspace.workspace_dir);
  log_recovery(request_id, place.workspace.recovery_log);
  const std::int64_t started_ns = steady_now_ns();
  const double stopped_at_start = platform::stopped_seconds();
  const JobBands bands = apply_time_estimate(client, job, progress);
  job.waited = announce_job_start(client, progress, percent_after_checks(job, bands, received));
  SkillHeartbeat heartbeat(&client, request_id);
  heartbeat.start(ConversionPhase::parsing);

  SkillLogCollector logs;
  for (const std::string& line : place.workspace.recovery_log) logs.collect_skill_log_line(line);
  JobPublishing publishing(job.final_output_path, place.workspace.workspace_dir, place.generated_name);
  // Another run publishing into the folder is waited for; a stop ends the
  // wait, and the progress file says why the job waits meanwhile.
  // The wait is timed here, around the lock's tries, and left out of the
  // job's overhead.
  PublishWait publish_wait;
  publishing.wait_with(
      [&publish_wait] {
        publish_wait.last_try = work_now_seconds();
        throw_if_job_stopped();
      },
      [&progress, &publishing, &publish_wait] {
        publish_wait.began = work_now_seconds();
        progress.update(progress.last_percent, publishing.waiting_text(), JobStage::exporting, JobStatus::running);
      });
  const double before = steady_seconds_since(started_ns);
  job.overhead_before = std::max(before - job.waited - (platform::stopped_seconds() - stopped_at_start), 0.0);
  const ConvertedOutputs converted =
      convert_and_publish(client, request, job, place, publishing, bands_after_job_overhead(bands, before, progress),
                          progress, heartbeat, logs, received);
  // The lock is taken as the outputs publish, so the wait is known only now.
  job.waited += publish_wait.seconds();
  // Publishing is all or nothing up to the manifest: a failure on the way
  // (a full disk, a manifest path taken meanwhile) puts every earlier file
  // back before the answer, and so does a stop that arrived while publishing.
  // A manifest that cannot take its name once the publish is committed (a
  // folder made there in between) leaves the outputs in place and says so.
  // Once the completion is recorded the job goes on to its end: a stop then
  // only cuts the cloud requests short, as a scan's upload. The publish is
  // committed on disk once the manifest is written whole, just before it
  // takes its name; only then do the manifest, the progress file and the
  // answer say completed, so a kill as soon as a bridge reads it never has a
  // later run take the outputs back.
  try {
    throw_if_job_stopped();
    job.final_output_path = converted.summary.output_path;
    job.elapsed = round_3_decimals_half_even(steady_seconds_since(started_ns));
    // Held stopped (SIGSTOP) is no overhead a later job should expect.
    job.waited += platform::stopped_seconds() - stopped_at_start;
    record_completion(client, request, job, converted.summary, heartbeat);
    const Json manifest = job_manifest(request, job, converted.generated, upload_usage_after_job(client));
    const fs::path manifest_path = write_job_manifest(job.final_output_path.parent_path(), request_id, manifest,
                                                      [&publishing] { publishing.commit(); });
    publishing.keep();
    progress.update(100, "解析与导出完成。", JobStage::completed, JobStatus::completed);
    std::vector<std::string> recovery = place.workspace.recovery_log;
    recovery.insert(recovery.end(), publishing.recovery_log().begin(), publishing.recovery_log().end());
    return parse_completed_answer(request_id, manifest, manifest_path, logs, converted.summary, recovery);
  } catch (const std::exception& e) {
    if (publishing.committed()) {
      // The outputs are in place for good; only the manifest is missing.
      try {
        publishing.keep();
      } catch (const std::exception&) {
        // The committed journal stays for the next job to clear.
      }
      progress.update(100, "解析与导出完成。", JobStage::completed, JobStatus::completed);
      throw_job_failure(kManifestFailedPrefix);
    }
    const std::string kept = publishing.undo();
    heartbeat.stop();
    progress.update(0, failed_status_text(), JobStage::failed, JobStatus::failed);
    if (kept.empty()) throw_job_failure(kJobFailedPrefix);
    // The failure says that the earlier outputs wait in the workspace.
    try {
      std::throw_with_nested(std::runtime_error(std::string(e.what()) + "；" + kept));
    } catch (const std::exception&) {
      throw_job_failure(kJobFailedPrefix);
    }
  }
}

}  // namespace mml
