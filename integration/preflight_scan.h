// The "preflight" and "scan" actions: input checks, the input statistics
// both answers carry, and the scan that lists the reports a user may choose.
// Neither takes the execution lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "integration/request_fields.h"
#include "integration/response.h"

namespace mml {

class CloudClient;

// {"input_file_names", "input_file_count", "input_total_bytes",
//  "input_total_size", "max_file_bytes", "max_file_size",
//  "requested_file_sizes"}; unreadable sizes count 0.
Json build_input_statistics(const std::vector<std::filesystem::path>& files);

// "0 字节", "1.50 KB", "1.00 MB", "1.00 GB", ...
std::string format_byte_size(std::int64_t bytes);

// Size of a file for the statistics: 0 when unreadable.
std::int64_t input_file_size(const std::filesystem::path& file);

// The upload result of an event whose queueing or upload failed: the answer
// still goes out, with the failure beside it.
Json failed_upload_document(const std::exception& e);

// Adds "unreadable_inputs" (unreadable_input() items) to an answer's data
// when there are any.
void add_unreadable_inputs(Json& data, const Json& unreadable);
// The same as a sentence for the user's message; empty when there are none.
std::string unreadable_inputs_text(const Json& unreadable);

IntegrationResponse run_preflight_action(CloudClient& client, const Json& request, const SkillRequestFields& fields);
IntegrationResponse run_scan_action(CloudClient& client, const Json& request, const SkillRequestFields& fields);

}  // namespace mml
