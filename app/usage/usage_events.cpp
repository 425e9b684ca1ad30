// Builders of the GUI's usage events.
#include "app/usage/usage_events.h"

#include <algorithm>
#include <cmath>

#include "cloud/cloud_constants.h"
#include "app/usage/path_redaction.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/time_helpers.h"

namespace mml::app {
namespace {


// Assembles JSON events from the session, the caller's figures and the current clock. Most
// builders start from event_head, which stamps the shared identity, and then add their own
// members; the two timing events start instead from a copy of a document measured elsewhere and
// complete it. Durations and rates are rounded to three decimals, and per-file rates are worked
// out only for a positive file count. The builders return the event and send nothing themselves.
std::string opened_at_text(const UsageSession& session) {
  // An opening time that does not parse falls back to the current time, so the member still holds
  // a valid time.
  const auto opened = parse_iso8601(session.opened_at_utc);
  return format_utc8_time(opened ? *opened : now_epoch_seconds());
}

// The members every GUI event carries.
Json event_head(const UsageSession& session, const char* type) {
  Json e = Json::object();
  e.set("event_type", type);
  // The id is made per call, so building the same event twice gives two different ids; to repeat
  // an event, keep the built object.
  e.set("event_id", uuid4_hex());
  e.set("session_id", session.session_id);
  e.set("app_version", kCloudAppVersion);
  return e;
}

constexpr double kBytesPerMiB = 1048576.0;

}  // namespace

UsageSession UsageSession::start() { return {uuid4_hex(), now_utc_iso8601(), now_local_iso8601()}; }

double seconds_between(const std::string& from, const std::string& to) {
  const auto a = parse_iso8601(from);
  const auto b = parse_iso8601(to);
  if (!a || !b) return 0.0;
  // A clock set back during the run would give a negative span; from 10:00:05 to 10:00:02 the
  // result is 0.0, not -3.
  return std::max<double>(0.0, static_cast<double>(*b - *a));
}

Json app_open_event(const UsageSession& session) {
  Json e = event_head(session, "app_open");
  e.set("app_title", kProductName);
  e.set("opened_at_utc", session.opened_at_utc);
  e.set("opened_at_local", session.opened_at_local);
  e.set("opened_at", opened_at_text(session));
  e.set("status", "idle");
  return e;
}

Json app_session_event(const UsageSession& session) {
  // Read once and used for both closed_at_utc and the duration, so those two members agree with
  // each other.
  const std::string closed_utc = now_utc_iso8601();
  const std::string closed_local = now_local_iso8601();
  Json e = event_head(session, "app_session");
  e.set("schema_version", 2);
  e.set("app_title", kProductName);
  e.set("opened_at_utc", session.opened_at_utc);
  e.set("closed_at_utc", closed_utc);
  e.set("opened_at_local", session.opened_at_local);
  e.set("closed_at_local", closed_local);
  e.set("opened_at", opened_at_text(session));
  e.set("closed_at", format_utc8_time(now_epoch_seconds()));
  e.set("duration_seconds", round_3_decimals_half_away(seconds_between(session.opened_at_utc, closed_utc)));
  return e;
}

Json client_status_event(const UsageSession& session, const std::string& status) {
  Json e = event_head(session, "client_status");
  e.set("status", status);
  e.set("reported_at", format_utc8_time(now_epoch_seconds()));
  return e;
}

Json scan_action_event(const UsageSession& session, const ScanActionFigures& f) {
  // Clamped and rounded before use, so the per-file rate below derives from the same figure the
  // event reports: 2.5 seconds over 4 valid files gives 0.625.
  const double elapsed = round_3_decimals_half_away(std::max(f.elapsed_seconds, 0.0));
  Json e = event_head(session, "scan_action");
  e.set("scan_result", f.scan_result);
  e.set("scan_elapsed_seconds", elapsed);
  e.set("txt_found_count", f.txt_found_count);
  e.set("valid_txt_count", f.valid_txt_count);
  e.set("report_type_count", f.report_type_count);
  e.set("txt_total_bytes", f.txt_total_bytes);
  // 1572864 bytes give 1.5; a total of zero or less gives 0.0.
  e.set("txt_total_mb",
        f.txt_total_bytes >= 1
            ? round_3_decimals_half_away(static_cast<double>(f.txt_total_bytes) / kBytesPerMiB)
            : 0.0);
  e.set("scan_seconds_per_file",
        f.valid_txt_count > 0 ? round_3_decimals_half_away(elapsed / static_cast<double>(f.valid_txt_count)) : 0.0);
  e.set("report_names", utf8_string_array(f.report_names));
  e.set("mml_commands", utf8_string_array(f.mml_commands));
  e.set("reported_at", format_utc8_time(now_epoch_seconds()));
  return e;
}

Json client_log_event(const UsageSession& session, const std::string& message, int severity,
                      const std::string& diagnostic_code) {
  Json e = event_head(session, "client_log");
  e.set("logged_at_utc", now_utc_iso8601());
  e.set("logged_at_local", now_local_iso8601());
  e.set("logged_at", format_utc8_time(now_epoch_seconds()));
  e.set("severity", severity == 1 ? "error" : "info");
  e.set("diagnostic_code", diagnostic_code);
  // This overload knows no folders and stops at the first blank, so a message naming a folder with
  // blanks needs the known-paths overload before it gets here.
  e.set("message", redact_paths(message));
  return e;
}

Json parse_phase_completed_event(const UsageSession& session, const Json& phase_document) {
  // Works on a copy, so the caller's document stays unchanged; anything but an object starts the
  // event empty.
  Json e = phase_document.is_object() ? phase_document : Json::object();
  const Json head = event_head(session, "parse_phase_completed");
  // Applied after the copy, so this session's type, ids and version win over members of the same
  // name in the document.
  for (const auto& [key, value] : head.as_object()) e.set(key, value);
  e.set("timing_schema_version", 2);
  const std::int64_t files = phase_document.get_int64("file_count", 0);
  // Without files no rate is written here, unlike scan_action_event, which writes 0.0. With 12
  // seconds over 8 files the rate is 1.5.
  if (files >= 1) {
    e.set("parse_seconds_per_file",
          round_3_decimals_half_away(phase_document["parse_elapsed_seconds"].as_double() / static_cast<double>(files)));
  }
  const std::int64_t bytes = phase_document.get_int64("txt_total_bytes", 0);
  if (bytes >= 1) e.set("txt_total_mb", round_3_decimals_half_away(static_cast<double>(bytes) / kBytesPerMiB));
  e.set("reported_at", format_utc8_time(now_epoch_seconds()));
  return e;
}

Json export_action_event(const UsageSession& session, const Json& run_timing, double scan_elapsed_seconds) {
  Json e = run_timing.is_object() ? run_timing : Json::object();
  // An event_type already in the record is kept. event_head is not used here, so an event_id is
  // present only when the record brings one.
  e.set_default("event_type", "export_action");
  e.set("session_id", session.session_id);
  e.set("app_version", kCloudAppVersion);
  e.set("status", "idle");
  const double scan = round_3_decimals_half_away(std::max(scan_elapsed_seconds, 0.0));
  const double parse = run_timing["parse_elapsed_seconds"].as_double();
  const double write = run_timing["write_elapsed_seconds"].as_double();
  e.set("scan_elapsed_seconds", scan);
  // Only the scan part is rounded before the sum: parse 1.5, scan 0.25 and write 0.5 give 2.25.
  e.set("comprehensive_elapsed_seconds", round_3_decimals_half_away(parse + scan + write));
  const std::int64_t files = run_timing.get_int64("txt_file_count", 0);
  if (files > 0) {
    const double n = static_cast<double>(files);
    e.set("scan_seconds_per_file", round_3_decimals_half_away(scan / n));
    e.set("parse_seconds_per_file", round_3_decimals_half_away(parse / n));
    e.set("write_seconds_per_file", round_3_decimals_half_away(write / n));
  }
  // This is the moment the event is built, so call the builder right when the export finishes.
  e.set("closed_at_utc", now_utc_iso8601());
  e.set("reported_at", format_utc8_time(now_epoch_seconds()));
  return e;
}

}  // namespace mml::app
