// Usage events of the integration channel: the scan event, the failed-parse
// event and the collector of the conversion engine's log lines. Events carry
// the request id as their session id and never a folder name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/json.h"

namespace mml {

class CloudClient;

// Queues the "scan_action" event, then uploads (10 s, batch 50) and returns
// the upload result. Exceptions reach the caller.
Json queue_scan_action_event(CloudClient& client, const std::string& request_id, const std::string& scan_result,
                             double scan_seconds, std::int64_t found_count, std::int64_t valid_count,
                             std::int64_t report_count, std::int64_t total_bytes,
                             const std::vector<std::string>& report_names, const std::vector<std::string>& mml_commands);

// Queues the "ai_skill_parse_failed" event and the "exited" client status,
// then uploads and returns the upload result. Exceptions reach the caller.
Json queue_parse_failed_event(CloudClient& client, const std::string& request_id,
                              const std::vector<std::filesystem::path>& valid_files, const std::string& opened_at_utc,
                              const std::string& ai_model_name, const Json& request, const std::string& error_type);

// The texts a request names for its usage events, with their defaults.
std::string request_skill_name(const Json& request);
std::string request_skill_version(const Json& request);
std::string request_instruction(const Json& request);

// UTC+8 text of an ISO time stamp; of now when it does not read.
std::string utc8_time_of(const std::string& iso_utc);

// The job's log lines, as the converter hands them over one at a time.
class SkillLogCollector {
 public:
  void collect_skill_log_line(const std::string& line);
  std::vector<std::string> last_lines(std::size_t count) const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace mml
