// Parse completion record.
#include "integration/completion_record.h"

#include <algorithm>

#include "cloud/cloud_client.h"
#include "cloud/cloud_constants.h"
#include "conversion/output_naming.h"
#include "conversion/schema_json.h"
#include "foundation/encoding.h"
#include "foundation/time_helpers.h"
#include "foundation/version.h"
#include "integration/heartbeat.h"
#include "integration/usage_events.h"

namespace mml {

namespace {

// A binary gigabyte (2^30), kept as a double so that byte counts divide without integer
// truncation: 536870912 bytes give 0.5.
constexpr double kBytesPerGb = 1073741824.0;

}  // namespace

// Reads the clock and its arguments only and queues nothing; record_parse_completion adds the
// averages and sends the result.
Json build_parse_completed_event(const Json& request, const ParseCompletion& job, const ConversionSummary& summary) {
  // Without a measured parse time the whole job's elapsed time stands in for it, while a missing
  // write time below counts as zero.
  const double parse_elapsed =
      round_3_decimals_half_even(summary.parse_seconds > 0 ? summary.parse_seconds : job.elapsed);
  const double write_elapsed = round_3_decimals_half_even(summary.write_seconds > 0 ? summary.write_seconds : 0.0);
  Json event = Json::object();
  event.set("schema_version", 2);
  event.set("timing_schema_version", 2);
  // The request id serves as event id and session id; the "exited" status queued later carries the
  // same session id, which ties the two events together.
  event.set("event_id", job.request_id);
  event.set("event_type", "ai_skill_parse");
  event.set("app_title", kProductName);
  event.set("app_version", kAppVersion);
  event.set("product_code", kProductCode);
  event.set("product_slug", kProductSlug);
  event.set("session_id", job.request_id);
  event.set("opened_at_utc", job.opened_at_utc);
  event.set("closed_at_utc", job.closed_at_utc);
  event.set("opened_at", utc8_time_of(job.opened_at_utc));
  // Taken from the clock while the event is built, not from job.closed_at_utc, so it can be later
  // than closed_at_utc above.
  event.set("closed_at", format_utc8_time(now_epoch_seconds()));
  event.set("duration_seconds", job.elapsed);
  event.set("total_elapsed_seconds", job.elapsed);
  event.set("action_elapsed_seconds", job.elapsed);
  event.set("txt_file_count", static_cast<std::int64_t>(job.valid_files.size()));
  event.set("txt_total_bytes", job.total_bytes);
  // The same name keys write_elapsed_by_format below, so that member always matches
  // output_formats.
  const std::string& format_name = export_format_name(job.output_format);
  event.set("output_formats", Json(Json::Array{Json(format_name)}));
  event.set("split_modes", Json(Json::Array{Json(split_mode_name(job.split_mode))}));
  event.set("compressed_outputs", Json(Json::Array{Json(compression_choice_name(job.compress_output))}));
  event.set("compressed_output_count", job.compress_output ? 1 : 0);
  event.set("parse_elapsed_seconds", parse_elapsed);
  event.set("write_elapsed_seconds", write_elapsed);
  Json by_format = Json::object();
  // Stays an empty object when no write time was measured; the value goes in unrounded, unlike
  // write_elapsed_seconds.
  if (summary.write_seconds > 0) by_format.set(format_name, summary.write_seconds);
  event.set("write_elapsed_by_format", std::move(by_format));
  // With no files the per-file members are left out, which avoids a division by zero. The already
  // rounded times are divided and rounded again: 10 s over 3 files gives 3.333.
  if (!job.valid_files.empty()) {
    const double n = static_cast<double>(job.valid_files.size());
    event.set("parse_seconds_per_file", round_3_decimals_half_even(parse_elapsed / n));
    event.set("write_seconds_per_file", round_3_decimals_half_even(write_elapsed / n));
  }
  // Left out for zero bytes for the same reason. A job of 12 s over 536870912 bytes (0.5 GB)
  // records 24 s per GB.
  if (job.total_bytes > 0) {
    const double gb = static_cast<double>(job.total_bytes) / kBytesPerGb;
    event.set("batch_seconds_per_gb_total", round_3_decimals_half_even(job.elapsed / gb));
    event.set("batch_seconds_per_gb_parse", round_3_decimals_half_even(parse_elapsed / gb));
    event.set("batch_seconds_per_gb_write", round_3_decimals_half_even(write_elapsed / gb));
  }
  event.set("conversion_count", 1);
  event.set("mml_commands", utf8_string_array(summary.mml_commands));
  // When the conversion names no reports, the names selected for the job stand in.
  if (summary.report_names.empty()) {
    Json names = Json::array();
    for (const std::string& name : job.selection) names.push_back(name);
    event.set("report_names", std::move(names));
  } else {
    event.set("report_names", utf8_string_array(summary.report_names));
  }
  event.set("report_schemas", report_schemas_json(summary.report_schemas));
  event.set("ai_model_name", job.ai_model_name);
  event.set("ai_skill_name", request_skill_name(request));
  event.set("ai_skill_version", request_skill_version(request));
  event.set("ai_instruction", request_instruction(request));
  Json inputs = Json::array();
  for (const auto& file : job.valid_files) inputs.push_back(file_name_for_display(file));
  event.set("input_paths", std::move(inputs));
  event.set("output_path", file_name_for_display(job.final_output_path));
  event.set("path_metadata_policy", "basename_only");
  return event;
}

void record_parse_completion(CloudClient& client, const Json& request, const ParseCompletion& job,
                             const ConversionSummary& summary) {
  Json event = build_parse_completed_event(request, job, summary);
  try {
    // Read back from the event, so the local statistics get the same rounded and substituted times
    // that the event reports.
    const double p = event["parse_elapsed_seconds"].as_double();
    const double w = event["write_elapsed_seconds"].as_double();
    std::map<std::string, double> by_format;
    if (summary.write_seconds > 0) by_format[export_format_name(job.output_format)] = summary.write_seconds;
    // The overhead is what the job took beyond its parse and writing, less
    // what it waited for others: a wait is not this machine's cost.
    const double waited = std::max(job.waited, 0.0) + std::max(summary.waited_seconds, 0.0);
    // For 60 s elapsed, 40 parse, 10 write and 4 waited, 6 s remain as overhead. The clamp matters
    // when elapsed stood in for the parse time: taking off writing and waits would then go below
    // zero.
    const double fixed = std::max(job.elapsed - p - w - waited, 0.0);
    // The overhead before the conversion is part of the whole overhead, so it is capped by it: 8 s
    // against 6 passes 6. Any negative value goes on as -1.0, unknown.
    client.record_local_parse_perf(p, w, job.total_bytes, fixed, by_format,
                                   static_cast<std::int64_t>(job.valid_files.size()),
                                   job.overhead_before >= 0 ? std::min(job.overhead_before, fixed) : -1.0);
    // Read after the call above, since that call updates the statistics.
    const Json perf = client.local_state()["local_parse_perf"];
    const double sp = perf["seconds_parse"].as_double();
    const double sw = perf["seconds_write"].as_double();
    const double b = perf["bytes"].as_double();
    // Zero bytes would divide by zero, and without any time there is nothing to average; the event
    // then goes out without these members. With 30 s parse, 10 s write and 2147483648 bytes (2
    // GB), they are 20, 15 and 5.
    if (sp + sw > 0 && b > 0) {
      const double g = b / kBytesPerGb;
      event.set("avg_seconds_per_gb", round_3_decimals_half_even((sp + sw) / g));
      event.set("avg_seconds_per_gb_parse", round_3_decimals_half_even(sp / g));
      event.set("avg_seconds_per_gb_write", round_3_decimals_half_even(sw / g));
    }
  } catch (const std::exception&) {
    // The event goes out without the local averages.
  }
  // The outputs are in place: a queue that cannot take the events must not
  // turn a completed job into an error answer.
  try {
    // The event is moved away here, so every member must be set before this point.
    client.enqueue_usage_event(std::move(event));
  } catch (const std::exception&) {
    // Only the statistics lose this job; the answer and the outputs stand.
  }
  // A try of its own, so the status is still attempted when the completion event could not be
  // queued.
  try {
    queue_client_status_event(client, job.request_id, "exited");
  } catch (const std::exception&) {
    // The status only informs, as the event above.
  }
}

}  // namespace mml
