// The request executor of the integration channel: refuses a response path
// that would replace one of the request's files, refuses an out-of-date
// bridge, dispatches "preflight", "scan" and "parse", and answers anything
// else.
#pragma once

#include <filesystem>

#include "foundation/json.h"
#include "integration/response.h"

namespace mml {

using IntegrationRequest = Json;

// Answers one request whose answer goes to response_path (empty: to no
// file, so nothing is checked against it); exceptions of the actions (busy
// lock, missing output path, file-system and usage-queue failures, a
// response path that clashes) reach the caller.
IntegrationResponse execute_skill_request(const IntegrationRequest& request,
                                          const std::filesystem::path& response_path);

}  // namespace mml
