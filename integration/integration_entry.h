// The whole life of a process a bridge starts with a request file and a
// response file: the refusal of a copy inside the temporary folder, reading
// and checking the request, running it, turning every failure into a
// response document, writing it atomically and mapping it to the exit code.
// Unexpected failures go to the channel's error log under an error id that
// the response quotes; the response itself carries no details.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "integration/request_text.h"
#include "integration/skill_error_log.h"

namespace mml {

inline constexpr std::size_t kMaxIntegrationRequestBytes = 2097152;

// A refusal of the entry itself: an oversize or unreadable request file.
class BridgePermissionError : public std::runtime_error {
 public:
  explicit BridgePermissionError(const std::string& message) : std::runtime_error(message) {}
};

// The version of the request and response documents, for an answer given
// in their shape outside a request (the refusal of a direct command line).
const char* integration_protocol_version();

// 0 when a response with a true "ok" was written, else 2. From its start to
// the end of the process, SIGTERM, SIGINT, SIGHUP and SIGPIPE only ask the job
// to stop
// (integration/job_stop.h).
int run_integration_request(const std::filesystem::path& request_path, const std::filesystem::path& response_path);

// Whether the running executable lies inside the temporary folder (element
// by element, byte for byte).
bool is_running_from_temp_directory();

// The request file's bytes, at most kMaxIntegrationRequestBytes; throws
// BridgePermissionError for a larger or unreadable file.
std::string read_integration_request_file(const std::filesystem::path& request_path);

}  // namespace mml
