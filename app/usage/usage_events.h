// The usage events the desktop application builds itself. Every event names
// its type, a fresh event id, the run's session id and the application
// version; times follow three forms: "_utc" keys ISO-8601 UTC, "_local" keys
// local ISO-8601 with the offset, and the plain time keys the UTC+8 wall
// time of format_utc8_time. Free text passes through redact_paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/json.h"

namespace mml::app {

// One run of the graphical application, as every event names it.
struct UsageSession {
  std::string session_id;       // 32 lower-case hexadecimal digits
  std::string opened_at_utc;    // start of the run, UTC ISO-8601
  std::string opened_at_local;  // start of the run, local ISO-8601

  // A fresh session id and the current time.
  static UsageSession start();
};

// Seconds from one ISO-8601 time to another, never negative; 0.0 when either
// does not parse.
double seconds_between(const std::string& from, const std::string& to);

Json app_open_event(const UsageSession& session);
// Taken when the program ends: the close times are read now.
Json app_session_event(const UsageSession& session);
Json client_status_event(const UsageSession& session, const std::string& status);

// What one scan reports.
struct ScanActionFigures {
  std::string scan_result;  // "success", "no_valid_txt" or "error"
  double elapsed_seconds = 0;
  std::int64_t txt_found_count = 0;
  std::int64_t valid_txt_count = 0;
  std::int64_t report_type_count = 0;
  std::int64_t txt_total_bytes = 0;
  std::vector<std::u32string> mml_commands;
  std::vector<std::u32string> report_names;
};
Json scan_action_event(const UsageSession& session, const ScanActionFigures& figures);

// severity 1 is an error, anything else information.
Json client_log_event(const UsageSession& session, const std::string& message, int severity,
                      const std::string& diagnostic_code);

// The "writing" phase document of an export, completed into its event.
Json parse_phase_completed_event(const UsageSession& session, const Json& phase_document);

// The run timing record of a finished export, completed into its event with
// the last scan's duration.
Json export_action_event(const UsageSession& session, const Json& run_timing, double scan_elapsed_seconds);

}  // namespace mml::app
