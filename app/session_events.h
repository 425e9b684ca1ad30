// The usage events the window builds from its own state and from finished
// work: app_open when the window is built, parse_phase_completed when parsing
// of an export ends, and export_action when an export is done (with the local
// parse-time averages the cloud client keeps).
#pragma once

#include <string>

#include "foundation/json.h"

namespace mml {
class CloudClient;
}

namespace mml::ui {

Json app_open_event(const std::string& session_id, const std::string& opened_at_utc,
                    const std::string& opened_at_local);

// From the "writing" phase document.
Json parse_phase_completed_event(const Json& phase_document, const std::string& session_id);

// From the run timing statistics of the export.
Json export_action_event(const Json& stats, const std::string& session_id, double scan_elapsed_seconds);

// Records the run in the client's local parse statistics and sets the
// "avg_seconds_per_gb*" members on the event from the accumulated figures.
// `elapsed_seconds` is the export's whole duration. Throws what the client throws.
void record_local_parse_statistics(CloudClient& cloud, const Json& stats, double elapsed_seconds, Json& event);

}  // namespace mml::ui
