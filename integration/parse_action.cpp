// Parse action.
#include "integration/parse_action.h"

#include <chrono>
#include <stdexcept>

#include "cloud/cloud_client.h"
#include "conversion/conversion_progress.h"
#include "conversion/converter.h"
#include "foundation/encoding.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "foundation/version.h"
#include "integration/completion_record.h"
#include "integration/execution_lock.h"
#include "integration/heartbeat.h"
#include "integration/job_workspace.h"
#include "integration/output_naming.h"
#include "integration/preflight_scan.h"
#include "integration/progress_file.h"
#include "integration/report_selection.h"
#include "integration/response.h"
#include "integration/usage_events.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

// A progress file written over an input or over the output would destroy
// the very data the job reads or produces.
void refuse_progress_path_on_job_files(const SkillProgressWriter& progress, const std::vector<fs::path>& inputs,
                                       const fs::path& final_output_path) {
  if (progress.path.empty()) return;
  const fs::path target = canonical_or_same(progress.path);
  bool clash = target == canonical_or_same(final_output_path);
  for (const fs::path& input : inputs) clash = clash || target == canonical_or_same(input);
  if (clash) throw std::invalid_argument("进度文件路径不能指向输入文件或输出文件。");
}

// The failed-parse event informs; the job's own error is what the caller
// gets, whatever the queue or the network says.
void report_failed_parse(CloudClient& client, const std::string& request_id, const std::vector<fs::path>& valid_files,
                         const std::string& opened_at, const std::string& model, const Json& request,
                         const std::exception& error) {
  try {
    queue_parse_failed_event(client, request_id, valid_files, opened_at, model, request, skill_error_type_name(error));
  } catch (const std::exception&) {
  }
}

// Releases the lock on every way out of the job.
struct LockRelease {
  SkillExecutionLock& lock;
  ~LockRelease() { lock.release(); }
};

}  // namespace

fs::path resolve_output_path(const std::string& output_path_text, const std::string& output_format) {
  const fs::path expanded = expand_home_path(output_path_text);
  if (expanded.empty() || trim_ascii_whitespace(path_text_for_display(expanded)).empty()) {
    throw std::invalid_argument("必须提供输出路径。");
  }
  const std::string ext = to_lower_ascii(expanded.extension().native());
  std::error_code ec;
  const bool is_folder = fs::is_directory(expanded, ec);
  fs::path result;
  if (output_format == "csv") {
    result = ext == ".csv" && !is_folder ? expanded : expanded / "__csv_auto__.csv";
  } else {
    const auto& table = output_format_extensions();
    const auto it = table.find(output_format);
    const std::string wanted = it == table.end() ? ".xlsx" : it->second;
    result = ext == wanted && !is_folder
                 ? expanded
                 : expanded / utf8_path_or_empty(output_file_name_for_format(default_export_base_name(), output_format));
  }
  fs::create_directories(result.parent_path(), ec);
  return canonical_or_same(result);
}

IntegrationResponse run_parse_action(CloudClient& client, const Json& request, const SkillRequestFields& fields) {
  const Json none = Json::object();
  if (fields.ai_model_name.empty()) {
    return make_integration_response(false, "ai_model_name_required", "解析请求必须提供 AI 模型名称。", none);
  }
  if (output_format_extensions().count(fields.output_format) == 0) {
    return make_integration_response(false, "invalid_output_format", "导出格式仅支持 csv、xlsx 或 db。", none);
  }
  if (split_mode_labels().count(fields.split_mode) == 0) {
    return make_integration_response(false, "invalid_split_mode", "子列拆分仅支持 partial、all 或 none。", none);
  }
  const std::vector<fs::path> input_files = collect_request_input_files(request);
  if (input_files.empty()) {
    return make_integration_response(false, "no_valid_txt", "无有效TXT文件，请核查路径是否正确！", none);
  }
  Json refusal;
  const auto chosen = select_reports(request, input_files, fields.select_all_reports, refusal);
  if (!chosen) return refusal;
  const std::vector<fs::path>& valid_files = chosen->valid_files;

  const std::string request_id = skill_request_id(request);
  SkillExecutionLock lock(request_id, "parse");
  lock.acquire();
  LockRelease release{lock};
  try {
    client.upload_usage_queue(10, 50);
  } catch (const std::exception&) {
  }

  ParseCompletion job;
  job.request_id = request_id;
  job.ai_model_name = fields.ai_model_name;
  job.output_format = fields.output_format;
  job.split_mode = fields.split_mode;
  job.compress_output = fields.compress_output;
  job.valid_files = valid_files;
  job.selection = chosen->selection;
  job.opened_at_utc = now_utc_iso8601();
  for (const fs::path& file : valid_files) job.total_bytes += input_file_size(file);

  const std::string progress_path_text = request.get_string("progress_path", "");
  JobWorkspace workspace;
  try {
    job.final_output_path = resolve_output_path(request.get_string("output_path", ""), fields.output_format);
    SkillProgressWriter probe(progress_path_text, 70, 95, 0, 0);
    refuse_progress_path_on_job_files(probe, valid_files, job.final_output_path);
    workspace = prepare_job_workspace(job.final_output_path, request_id);
  } catch (const std::exception& e) {
    report_failed_parse(client, request_id, valid_files, job.opened_at_utc, job.ai_model_name, request, e);
    throw;
  }
  JobWorkspaceGuard workspace_guard(workspace.workspace_dir);
  const auto started = std::chrono::steady_clock::now();

  double parse_end = 70, write_end = 95, est_parse = 0, est_write = 0;
  try {
    const ParseTimeEstimate estimate = client.estimate_parse_time(job.total_bytes, {fields.output_format});
    if (estimate.parse_seconds > 0 || estimate.write_seconds > 0) {
      parse_end = estimate.parse_end_percent;
      write_end = estimate.write_end_percent;
      est_parse = estimate.parse_seconds;
      est_write = estimate.write_seconds;
    }
  } catch (const std::exception&) {
  }
  SkillProgressWriter progress(progress_path_text, parse_end, write_end, est_parse, est_write);
  progress.update(0, "请求校验通过，即将开始解析。", "preparing", "running");
  SkillHeartbeat heartbeat(&client, request_id);
  heartbeat.start("parsing");

  SkillLogCollector logs;
  ConversionSummary summary;
  std::vector<std::string> generated;
  try {
    MMLToXlsxConverter converter(
        [&logs](const std::string& line) { logs.collect_skill_log_line(line); },
        [&progress](double percent, const std::u32string& text) { progress.on_converter_progress(percent, text); },
        1000000, fields.split_mode, fields.compress_output,
        [&heartbeat](const PhaseInfo& phase) { heartbeat.on_converter_phase(phase); });
    converter.set_progress_bands(parse_end, write_end);
    std::vector<std::u32string> filter;
    for (const std::string& name : job.selection) filter.push_back(utf8_to_utf32(name));
    summary = converter.convert_files(valid_files, workspace.staged_output_path, filter, fields.output_format);
    generated = publish_job_outputs(summary, job.final_output_path, workspace.workspace_dir);
  } catch (const std::exception& e) {
    heartbeat.stop();
    progress.update(0, "解析或导出失败。", "failed", "failed");
    report_failed_parse(client, request_id, valid_files, job.opened_at_utc, job.ai_model_name, request, e);
    throw;
  }
  job.elapsed = round_3_decimals(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  heartbeat.stop();
  progress.update(100, "解析与导出完成。", "completed", "completed");
  job.closed_at_utc = now_utc_iso8601();
  record_parse_completion(client, request, job, summary);

  Json upload;
  try {
    upload = client.upload_usage_queue(10, 50);
  } catch (const std::exception& e) {
    upload = failed_upload_document(e);
  }

  Json input_names = Json::array();
  for (const fs::path& file : valid_files) input_names.push_back(file_name_for_display(file));
  Json manifest = Json::object();
  manifest.set("schema_version", 1);
  manifest.set("job_id", request_id);
  manifest.set("status", "completed");
  manifest.set("app_version", kAppVersion);
  manifest.set("skill_version", request_skill_version(request));
  manifest.set("ai_model_name", job.ai_model_name);
  manifest.set("input_file_names", input_names);
  manifest.set("input_file_count", static_cast<std::int64_t>(valid_files.size()));
  manifest.set("input_total_bytes", job.total_bytes);
  manifest.set("selected_reports", string_array(job.selection));
  manifest.set("output_format", job.output_format);
  manifest.set("split_mode", job.split_mode);
  manifest.set("compress_output", job.compress_output);
  manifest.set("generated_outputs", string_array(generated));
  manifest.set("started_at_utc", job.opened_at_utc);
  manifest.set("finished_at_utc", job.closed_at_utc);
  manifest.set("elapsed_seconds", job.elapsed);
  manifest.set("usage_upload", upload);
  const fs::path manifest_path = write_job_manifest(job.final_output_path.parent_path(), request_id, manifest);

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
  return make_integration_response(true, "parse_completed", conversion_summary_text(summary), data);
}

}  // namespace mml
