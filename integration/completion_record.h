// What a finished parse job records: the "ai_skill_parse" usage event and the
// local parse statistics that later time estimates are made from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/split_mode.h"
#include "foundation/json.h"

namespace mml {

class CloudClient;

struct ParseCompletion {
  std::string request_id;
  std::string ai_model_name;
  ExportFormat output_format = ExportFormat::csv;
  SplitMode split_mode = SplitMode::partial;
  bool compress_output = false;
  std::vector<std::filesystem::path> valid_files;
  std::vector<std::string> selection;
  std::string opened_at_utc;
  std::string closed_at_utc;
  double elapsed = 0.0;
  // Of elapsed: the time spent before the conversion began, and the time
  // waited (for another run's publish in the output folder, for the cloud
  // past its usual answer), which no later job should expect; the overhead
  // before is without its waits, negative when unknown.
  double overhead_before = -1.0;
  double waited = 0.0;
  std::int64_t total_bytes = 0;
  std::filesystem::path final_output_path;
};

// The event, without the local averages.
Json build_parse_completed_event(const Json& request, const ParseCompletion& job, const ConversionSummary& summary);

// Updates the local statistics (failures swallowed), queues the event and the
// "exited" client status. The event only informs: a queue failure is
// swallowed too, since the outputs are already in place.
void record_parse_completion(CloudClient& client, const Json& request, const ParseCompletion& job,
                             const ConversionSummary& summary);

}  // namespace mml
