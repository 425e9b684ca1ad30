// The report schemas of a conversion as JSON, in the one shape every caller
// writes them: the window's phase and statistics documents, the integration
// channel's completion event and the tool's summaries.
#pragma once

#include <vector>

#include "engine/records.h"
#include "foundation/json.h"

namespace mml {

// [{"command": ..., "report_name": ..., "columns": [...]}, ...] in the order given.
Json report_schemas_json(const std::vector<ReportSchema>& schemas);

}  // namespace mml
