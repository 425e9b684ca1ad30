// A small blocking HTTP(S) client and the URL pieces the cloud client needs.
//
// One call makes one request on its own connection, reads the whole reply up
// to a byte cap and closes everything again: no connection reuse, no retry.
// Every HTTP status comes back to the caller; only transport failures throw
// (NetworkError). The transfer itself is the platform's (platform/http.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/json.h"

namespace mml {

struct WebResponse {
  std::uint32_t status = 0;  // 0 when the status could not be read
  std::string body;          // bytes as received, at most cap + 1
  bool truncated = false;    // more than the cap arrived; body holds cap + 1 bytes
};

struct CrackedUrl {
  std::string scheme;      // lower case
  std::string host;        // lower case
  std::uint16_t port = 0;  // the URL's port, else the scheme's default
  std::string path;        // "/" when empty, followed by query and fragment
};

// method is "GET" or "POST"; body null means no body. The time-out bounds
// the connection set-up, every wait for a byte and the whole request from
// its start to its last byte; time-outs below one second count as one
// second.
WebResponse web_request(const std::string& method, const std::string& url, const std::string* body,
                        int timeout_seconds, std::size_t max_response_bytes);
WebResponse web_get(const std::string& url, int timeout_seconds, std::size_t max_response_bytes);
// A GET for a download too large to hold: the body goes to `sink` piece by
// piece as it arrives (at most max_bytes + 1 bytes; the response's body stays
// empty and `truncated` tells that more came), and the whole transfer must
// end within total_seconds of its start as well as never stall for
// timeout_seconds. A sink that returns false fails the request
// (NetworkError), as does the deadline.
WebResponse web_download(const std::string& url, int timeout_seconds, int total_seconds, std::size_t max_bytes,
                         const std::function<bool(const char* data, std::size_t size)>& sink);
WebResponse web_post(const std::string& url, const std::string& body, int timeout_seconds,
                     std::size_t max_response_bytes);

// Throws NetworkError when the URL cannot be taken apart.
CrackedUrl crack_url(const std::string& url);
// scheme://host[:port] for http and https URLs; empty for anything else.
std::string url_origin(const std::string& url);
// application/x-www-form-urlencoded form of the bytes.
std::string url_form_encode(const std::string& text);

// A server reply's body as a JSON object; empty when it is not JSON or not an
// object. Every reply the client reads goes through here, so all of them meet
// one rule.
std::optional<Json> reply_object(const std::string& body);

}  // namespace mml
