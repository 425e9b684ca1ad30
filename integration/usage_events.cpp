// Integration usage events.
#include "integration/usage_events.h"

#include <algorithm>

#include "cloud/cloud_client.h"
#include "cloud/cloud_constants.h"
#include "conversion/output_naming.h"
#include "foundation/time_helpers.h"
#include "foundation/version.h"
#include "integration/heartbeat.h"
#include "integration/job_cloud.h"
#include "integration/request_text.h"
#include "integration/response.h"
#include "platform/file_io.h"

namespace mml {

namespace {

// Turns the outcome of a scan or a failed parse into a usage event, puts it in the client's queue
// and asks for an upload, whose result goes back to the caller. Both events take their id and
// session from the request id. The skill texts of the failed-parse event come from the request
// through text_or(), where an empty text counts as missing and gets the fallback.
// SkillLogCollector stands apart from this path: it gathers log lines in memory and hands back the
// latest.
std::string text_or(const Json& request, const char* key, const char* fallback) {
  std::string text = request.get_string(key, "");
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace

std::string request_skill_name(const Json& request) { return text_or(request, "skill_id", "tabrix-corvanta"); }
// Without a version in the request, the program's own version is reported.
std::string request_skill_version(const Json& request) { return text_or(request, "skill_version", kAppVersion); }
std::string request_instruction(const Json& request) {
  return text_or(request, "instruction", "解析并导出 MML TXT 数据");
}

std::string utc8_time_of(const std::string& iso_utc) {
  const auto parsed = parse_iso8601(iso_utc);
  return format_utc8_time(parsed ? *parsed : now_epoch_seconds());
}

Json queue_scan_action_event(CloudClient& client, const std::string& request_id, const std::string& scan_result,
                             double scan_seconds, std::int64_t found_count, std::int64_t valid_count,
                             std::int64_t report_count, std::int64_t total_bytes,
                             const std::vector<std::string>& report_names, const std::vector<std::string>& mml_commands) {
  // A negative duration counts as 0. The time per file below is worked out from this rounded
  // value, so the two figures of an event agree: 2.5 s over 4 files gives 0.625.
  const double elapsed = round_3_decimals_half_even(std::max(scan_seconds, 0.0));
  // With no valid file the figure is 0.0, which also keeps the division away from zero.
  const double per_file =
      valid_count >= 1 ? round_3_decimals_half_even(elapsed / static_cast<double>(valid_count)) : 0.0;
  // Bytes over 1024 * 1024: 1572864 bytes give 1.5, while 500 bytes round down to 0.0, so small
  // inputs show only in txt_total_bytes.
  const double megabytes =
      total_bytes >= 1 ? round_3_decimals_half_even(static_cast<double>(total_bytes) / 1048576.0) : 0.0;
  Json event = Json::object();
  event.set("schema_version", 2);
  event.set("event_type", "scan_action");
  // The suffix keeps the events of one request apart: request "r1" gives "r1.scan" here and
  // "r1.failed" for a failed parse, both under session "r1".
  event.set("event_id", request_id + ".scan");
  event.set("session_id", request_id);
  event.set("app_version", kAppVersion);
  event.set("status", "idle");
  event.set("scan_result", scan_result);
  event.set("scan_elapsed_seconds", elapsed);
  event.set("txt_found_count", std::max<std::int64_t>(found_count, 0));
  event.set("valid_txt_count", std::max<std::int64_t>(valid_count, 0));
  event.set("report_type_count", std::max<std::int64_t>(report_count, 0));
  event.set("txt_total_bytes", total_bytes);
  event.set("txt_total_mb", megabytes);
  event.set("scan_seconds_per_file", per_file);
  event.set("report_names", string_array(report_names));
  event.set("mml_commands", string_array(mml_commands));
  event.set("reported_at", format_utc8_time(now_epoch_seconds()));
  // Queued before the upload call, so that this upload can already take the event along.
  client.enqueue_usage_event(std::move(event));
  return upload_skill_usage_queue(client, 10, 50);
}

Json queue_parse_failed_event(CloudClient& client, const std::string& request_id,
                              const std::vector<std::filesystem::path>& valid_files, const std::string& opened_at_utc,
                              const std::string& ai_model_name, const Json& request, const std::string& error_type) {
  const std::string closed_at_utc = now_utc_iso8601();
  std::int64_t total_bytes = 0;
  Json names = Json::array();
  for (const auto& file : valid_files) {
    // A file whose size cannot be read adds 0 but is still named and counted: sizes 100,
    // unreadable and 50 give 150 bytes for 3 files.
    total_bytes += platform::file_size_bytes(file).value_or(0);
    names.push_back(file_name_for_display(file));
  }
  Json event = Json::object();
  event.set("schema_version", 2);
  event.set("event_id", request_id + ".failed");
  event.set("event_type", "ai_skill_parse_failed");
  event.set("app_title", kProductName);
  event.set("app_version", kAppVersion);
  event.set("product_code", kProductCode);
  event.set("product_slug", kProductSlug);
  event.set("session_id", request_id);
  event.set("opened_at_utc", opened_at_utc);
  event.set("closed_at_utc", closed_at_utc);
  // When opened_at_utc does not parse, this member shows the current time while opened_at_utc
  // keeps the text it was given.
  event.set("opened_at", utc8_time_of(opened_at_utc));
  event.set("closed_at", format_utc8_time(now_epoch_seconds()));
  event.set("txt_file_count", static_cast<std::int64_t>(valid_files.size()));
  event.set("txt_total_bytes", total_bytes);
  event.set("conversion_count", 0);
  // The limit is in bytes, not characters. When a three-byte character starts at byte 159,
  // cut_utf8() finds byte 160 inside it and steps back, leaving 159 bytes.
  event.set("failure_code", cut_utf8(error_type, 160));
  event.set("ai_model_name", ai_model_name);
  event.set("ai_skill_name", request_skill_name(request));
  event.set("ai_skill_version", request_skill_version(request));
  event.set("ai_instruction", request_instruction(request));
  // Must go on agreeing with path_metadata_policy below: only the names collected in the loop
  // belong here, no folders.
  event.set("input_paths", std::move(names));
  event.set("path_metadata_policy", "basename_only");
  client.enqueue_usage_event(std::move(event));
  // The client status joins the queue before the upload call, so one upload can cover both.
  queue_client_status_event(client, request_id, "exited");
  return upload_skill_usage_queue(client, 10, 50);
}

void SkillLogCollector::collect_skill_log_line(const std::string& line) {
  lines_.push_back(line);
}

std::vector<std::string> SkillLogCollector::last_lines(std::size_t count) const {
  // The comparison comes first because the sizes are unsigned and 2 - 5 would wrap to a huge
  // index. With 7 lines and a count of 3 the copy starts at index 4; with a count of 7 or more it
  // starts at 0 and returns them all.
  const std::size_t from = lines_.size() > count ? lines_.size() - count : 0;
  return std::vector<std::string>(lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end());
}

}  // namespace mml
