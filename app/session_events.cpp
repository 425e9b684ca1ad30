// Usage events built by the window.
#include "app/session_events.h"

#include <algorithm>
#include <map>

#include "app/progress_estimate.h"
#include "cloud/cloud_client.h"
#include "foundation/crypto.h"
#include "foundation/time_helpers.h"
#include "foundation/version.h"

namespace mml::ui {

namespace {

// Builds the JSON usage events for opening the program, for the end of parsing and for a finished
// export. The last two start as a copy of the document they are given and add session, version and
// derived figures, so the members of that document travel along. record_local_parse_statistics
// works on an event built earlier: it hands the run to the cloud client, then reads the client's
// accumulated figures back into that event.
constexpr double kBytesPerGib = 1073741824.0;
constexpr double kBytesPerMib = 1048576.0;

std::string utc8_now_text() { return format_utc8_time(now_seconds().time_since_epoch().count()); }

}  // namespace

Json app_open_event(const std::string& session_id, const std::string& opened_at_utc,
                    const std::string& opened_at_local) {
  const std::optional<std::int64_t> opened = parse_iso8601(opened_at_utc);
  Json event = Json::object();
  event.set("event_type", Json("app_open"));
  event.set("event_id", Json(uuid4_hex()));
  event.set("app_title", Json("Tabrix"));
  event.set("app_version", Json(kAppVersion));
  event.set("session_id", Json(session_id));
  event.set("opened_at_utc", Json(opened_at_utc));
  event.set("opened_at_local", Json(opened_at_local));
  // An opening time that cannot be parsed is replaced by the current time, so opened_at is set
  // either way.
  event.set("opened_at", Json(opened ? format_utc8_time(*opened) : utc8_now_text()));
  event.set("status", Json("idle"));
  return event;
}

Json parse_phase_completed_event(const Json& phase_document, const std::string& session_id) {
  Json event = phase_document;
  event.set("event_type", Json("parse_phase_completed"));
  event.set("event_id", Json(uuid4_hex()));
  event.set("session_id", Json(session_id));
  event.set("app_version", Json(kAppVersion));
  event.set("timing_schema_version", Json(2));
  const std::int64_t file_count = phase_document.get_int64("file_count", 0);
  // The per-file figure needs a count stored as an integer and at least 1, which also rules out a
  // division by zero; otherwise the member is not added here.
  if (phase_document["file_count"].type == Json::Type::Int && file_count >= 1) {
    event.set("parse_seconds_per_file",
              Json(round3(phase_document["parse_elapsed_seconds"].as_double() / static_cast<double>(file_count))));
  }
  const std::int64_t bytes = phase_document.get_int64("txt_total_bytes", 0);
  if (phase_document["txt_total_bytes"].type == Json::Type::Int && bytes >= 1) {
    event.set("txt_total_mb", Json(round3(static_cast<double>(bytes) / kBytesPerMib)));
  }
  event.set("reported_at", Json(utc8_now_text()));
  return event;
}

Json export_action_event(const Json& stats, const std::string& session_id, double scan_elapsed_seconds) {
  Json event = stats;
  event.set_default("event_type", Json("export_action"));
  event.set("session_id", Json(session_id));
  event.set("app_version", Json(kAppVersion));
  event.set("status", Json("idle"));
  // The rounded scan time is used for the sum and the per-file value below, so they agree with the
  // reported member.
  const double scan = round3(std::max(scan_elapsed_seconds, 0.0));
  const double parse = stats["parse_elapsed_seconds"].as_double();
  const double write = stats["write_elapsed_seconds"].as_double();
  event.set("scan_elapsed_seconds", Json(scan));
  event.set("comprehensive_elapsed_seconds", Json(round3(parse + scan + write)));
  // Example with 4 files, 2 s scan, 10 s parse and 3 s write: 0.5, 2.5 and 0.75 seconds per file,
  // and 15 s in total. Zero files add no per-file members.
  const std::int64_t files = stats["txt_file_count"].as_int64();
  if (files > 0) {
    const double n = static_cast<double>(files);
    event.set("scan_seconds_per_file", Json(round3(scan / n)));
    event.set("parse_seconds_per_file", Json(round3(parse / n)));
    event.set("write_seconds_per_file", Json(round3(write / n)));
  }
  event.set("closed_at_utc", Json(now_utc_iso8601()));
  event.set("reported_at", Json(utc8_now_text()));
  return event;
}

void record_local_parse_statistics(CloudClient& cloud, const Json& stats, double elapsed_seconds, Json& event) {
  const double parse = stats["parse_elapsed_seconds"].as_double();
  const double write = stats["write_elapsed_seconds"].as_double();
  std::map<std::string, double> by_format;
  const Json& formats = stats["write_elapsed_by_format"];
  if (formats.is_object()) {
    for (const auto& [format, seconds] : formats.as_object()) by_format[format] = seconds.as_double();
  }
  const std::int64_t bytes = stats["txt_total_bytes"].as_int64();
  // The remainder outside parsing and writing, held at zero when the two together exceed the
  // elapsed time.
  const double fixed = std::max(elapsed_seconds - parse - write, 0.0);
  cloud.record_local_parse_perf(parse, write, bytes, fixed, by_format);

  // Taken after the recording call; perf refers into this local copy, which must outlive it.
  const Json state = cloud.local_state();
  const Json& perf = state["local_parse_perf"];
  const double sp = perf["seconds_parse"].as_double();
  const double sw = perf["seconds_write"].as_double();
  const double b = perf["bytes"].as_double();
  // Both sums must be positive, or the event is left without averages. Example: 30 s parse and 10
  // s write over 2 GiB give 20 in total, 15 for parsing and 5 for writing.
  if (sp + sw > 0.0 && b > 0.0) {
    const double gib = b / kBytesPerGib;
    event.set("avg_seconds_per_gb", Json(round3((sp + sw) / gib)));
    event.set("avg_seconds_per_gb_parse", Json(round3(sp / gib)));
    event.set("avg_seconds_per_gb_write", Json(round3(sw / gib)));
  }
}

}  // namespace mml::ui
