// One blocking HTTP(S) transfer over libcurl.
//
// Each call uses its own easy handle and connection and closes them before
// it returns. TLS peer and host verification are always on; there is no way
// to switch them off. Only http and https are spoken, also on redirects
// (at most 10, never from https down to http). Requests are HTTP/1.1 and
// name no accept types; replies are not decompressed. A stop signal
// (platform/stop_signals.h) fails a transfer in progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace mml::platform {

struct HttpRequest {
  std::string method;                 // "GET" or "POST"
  std::string url;                    // absolute http or https URL
  const std::string* body = nullptr;  // null: no body and no Content-Type
  long connect_timeout_seconds = 15;  // name resolution and connection set-up
  // The transfer fails when less than one byte moves for this long.
  long stall_timeout_seconds = 15;
  // The whole transfer, from its start to the last byte, fails once it has
  // taken this long, however steadily bytes arrive; 0: no overall limit.
  long total_timeout_seconds = 0;
  std::size_t max_response_bytes = 0;
  // When set, the body goes here piece by piece as it arrives (at most
  // max_response_bytes + 1 bytes in all) and the result's body stays empty;
  // returning false fails the transfer.
  std::function<bool(const char* data, std::size_t size)> body_sink;
  std::string user_agent;
  std::string ca_file;  // PEM bundle to trust instead of the system store; empty: system store
};

struct HttpResult {
  bool ok = false;            // false: the transfer failed (see error_code)
  std::uint32_t status = 0;   // 0 when no status line was read
  std::string body;           // at most max_response_bytes + 1 bytes; empty with a body sink
  bool truncated = false;     // more than max_response_bytes arrived
  // libcurl's CURLcode when !ok; a transfer that ends before the body it
  // announced is complete is a failure too, whatever the status said.
  int error_code = 0;
  std::string error_detail;   // libcurl's description when !ok
};

// The kinds of failure a caller may want to word differently.
bool is_connect_failure(int error_code);

HttpResult http_transfer(const HttpRequest& request);

}  // namespace mml::platform
