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
// response path that clashes) reach the caller. as_written, when given, is
// the same document read with its unpaired surrogate escapes kept
// (Json::UnpairedSurrogates::kept): its path members are the ones
// refuse_unusable_request_paths checks, so that the "\udcff" a bridge
// writes for a file name's byte that is no UTF-8 is refused as that byte
// is, not read as U+FFFD, the name of another file.
IntegrationResponse execute_skill_request(const IntegrationRequest& request,
                                          const std::filesystem::path& response_path,
                                          const Json* as_written = nullptr);

}  // namespace mml
