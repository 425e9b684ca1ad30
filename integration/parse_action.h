// The "parse" action: parameter checks, report selection, the execution
// lock, and the job itself (workspace, time estimate, progress file,
// heartbeat, conversion, publishing, completion record, manifest), answered
// with "parse_completed".
#pragma once

#include <filesystem>
#include <string>

#include "engine/export_format.h"
#include "foundation/json.h"
#include "integration/job_paths.h"
#include "integration/request_fields.h"
#include "integration/response.h"

namespace mml {

class CloudClient;

// The file path the job writes for the requested output path: a ".csv" file
// or a folder's CSV placeholder file for CSV; the ".xlsx"/".db" file itself, or
// a default-named file inside the folder, for the others. A path that names
// an existing folder is always a folder. The folder is made and resolved;
// a link at the file's own name is kept, for publishing replaces the link
// itself. Throws std::invalid_argument "必须提供输出路径。" for an empty path.
std::filesystem::path resolve_output_path(const std::string& output_path_text, ExportFormat output_format);

// Adds to plan the paths a parse job of the request would write, as far as
// the request names them; nothing is created.
void add_parse_job_paths(JobPathPlan& plan, const Json& request, const SkillRequestFields& fields);

// Runs the job. response_path is where its answer goes (empty: to no file),
// which none of the job's paths may be. A failure its user has to know about
// throws SkillJobFailed.
IntegrationResponse run_parse_action(CloudClient& client, const Json& request, const SkillRequestFields& fields,
                                     const std::filesystem::path& response_path);

}  // namespace mml
