// The cloud client's HTTP requests and URL pieces, over platform/http.h.
#include "cloud/http_client.h"

#include <algorithm>
#include <string_view>

#include "cloud/cloud_constants.h"
#include "cloud/cloud_errors.h"
#include "platform/http.h"

namespace mml {
namespace {

// Longest components a URL may have, in UTF-16 units, so an address the
// product accepts here is one the Windows build would accept too.
constexpr std::size_t kMaxSchemeUnits = 15;
// The limits are inclusive, and an IPv6 host is counted with its brackets.
constexpr std::size_t kMaxHostUnits = 255;
constexpr std::size_t kMaxPathUnits = 2047;
// Covers query and fragment together, including the leading '?' or '#'.
constexpr std::size_t kMaxExtraUnits = 1023;

// Counts lead bytes without validating the text: a two-byte or three-byte sequence gives one unit,
// a four-byte one gives two.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += (c >= 0xF0) ? 2 : 1;      // four-byte sequences need a surrogate pair
  }
  return units;
}

// Maps ASCII letters only, independent of the locale; bytes of multi-byte characters pass
// unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

[[noreturn]] void throw_unparsable() { throw NetworkError("服务器地址无法解析。"); }

// "https" with port 443 gives no port suffix, while port 8443 appends ":8443". An IPv6 host
// already carries its brackets, so none are added here.
std::string origin_of(const CrackedUrl& parts) {
  std::string origin = parts.scheme + "://" + parts.host;
  const bool default_port = (parts.scheme == "https" && parts.port == 443) || (parts.scheme == "http" && parts.port == 80);
  if (!default_port) origin += ":" + std::to_string(parts.port);
  return origin;
}

}  // namespace

CrackedUrl crack_url(const std::string& url) {
  // Spaces, control characters and DEL are refused anywhere in the URL, which keeps line breaks
  // out of the request. The unsigned type matters: bytes from 0x80 up would otherwise compare as
  // negative where char is signed, and be refused.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) throw_unparsable();
  }
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) throw_unparsable();
  CrackedUrl parts;
  parts.scheme = lower(std::string_view(url).substr(0, scheme_end));
  if (parts.scheme.size() > kMaxSchemeUnits) throw_unparsable();
  std::uint16_t default_port = 0;
  if (parts.scheme == "https") {
    default_port = 443;
  } else if (parts.scheme == "http") {
    default_port = 80;
  } else {
    throw_unparsable();  // only http and https are spoken
  }

  const std::size_t authority_begin = scheme_end + 3;
  // Without a path, query or fragment the search yields npos, which min turns into the end of the
  // URL.
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority_begin), url.size());
  std::string_view authority = std::string_view(url).substr(authority_begin, authority_end - authority_begin);
  // User information is dropped up to the last '@', before the port is split off, because a
  // password may itself contain a colon.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port_text;
  // An IPv6 literal is full of colons, so its port is looked for only after the closing bracket:
  // "[::1]:8080" gives host "[::1]" and port text "8080".
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) throw_unparsable();
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') throw_unparsable();
      port_text = rest.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    // The first colon splits, so in "a:b:1" the port text is "b:1", which the digit check below
    // refuses.
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (host.empty() || utf16_units(host) > kMaxHostUnits) throw_unparsable();
  parts.host = lower(host);

  parts.port = default_port;
  // A bare trailing colon, as in "host:", leaves the port text empty and keeps the scheme's
  // default.
  if (!port_text.empty()) {
    // Five digits at most keep the sum at or below 99999, so it cannot overflow before the range
    // check.
    if (port_text.size() > 5) throw_unparsable();
    unsigned value = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') throw_unparsable();
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) throw_unparsable();
    parts.port = static_cast<std::uint16_t>(value);
  }

  const std::size_t extra_begin = std::min(url.find_first_of("?#", authority_end), url.size());
  const std::string_view path = std::string_view(url).substr(authority_end, extra_begin - authority_end);
  const std::string_view extra = std::string_view(url).substr(extra_begin);
  if (utf16_units(path) > kMaxPathUnits || utf16_units(extra) > kMaxExtraUnits) throw_unparsable();
  parts.path = path.empty() ? std::string("/") : std::string(path);
  parts.path += extra;
  return parts;
}

// Turns the parser's exception into an empty string, so callers test for empty instead of
// catching.
std::string url_origin(const std::string& url) {
  try {
    const CrackedUrl parts = crack_url(url);
    if (parts.host.empty()) return {};
    return origin_of(parts);
  } catch (const NetworkError&) {
    return {};
  }
}

// Works byte by byte, so "a b/é" in UTF-8 becomes "a+b%2F%C3%A9". The reservation covers the worst
// case of three characters for each byte.
std::string url_form_encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (kept) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

namespace {

platform::HttpRequest request_for(const std::string& method, const std::string& url, const std::string* body,
                                  int timeout_seconds, std::size_t max_response_bytes) {
  const CrackedUrl parts = crack_url(url);
  // Zero and negative time-outs are raised to one second before they reach any of the three limits
  // below.
  const long seconds = std::max(timeout_seconds, 1);

  platform::HttpRequest request;
  request.method = method;
  // The URL is rebuilt from its parsed parts, so user information is gone and scheme and host are
  // in lower case.
  request.url = origin_of(parts) + parts.path;
  request.body = body;
  request.connect_timeout_seconds = seconds;
  request.stall_timeout_seconds = seconds;
  // The time-out bounds the whole request, as the installer download's
  // deadline does: a server that drips its reply a byte at a time, never
  // stalling, must not hold a request (and a job waiting for it) forever.
  request.total_timeout_seconds = seconds;
  request.max_response_bytes = max_response_bytes;
  request.user_agent = kHttpUserAgent;
  request.ca_file = trusted_ca_file();
  return request;
}

WebResponse transfer(const platform::HttpRequest& request) {
  platform::HttpResult result = platform::http_transfer(request);
  // Only the transport result is judged here; an HTTP error status is returned like any other.
  if (!result.ok) {
    const std::string code = std::to_string(result.error_code);
    if (platform::is_connect_failure(result.error_code)) {
      throw NetworkError("无法连接服务器（错误码 " + code + "）：" + result.error_detail);
    }
    // This includes a reply that breaks off before its announced length: what
    // arrived is not the server's answer and must not pass for one.
    throw NetworkError("网络请求失败（错误码 " + code + "）：" + result.error_detail);
  }
  return WebResponse{result.status, std::move(result.body), result.truncated};
}

}  // namespace

WebResponse web_request(const std::string& method, const std::string& url, const std::string* body,
                        int timeout_seconds, std::size_t max_response_bytes) {
  // The URL is parsed while the request is built, so a bad one throws NetworkError before any
  // transfer starts.
  return transfer(request_for(method, url, body, timeout_seconds, max_response_bytes));
}

WebResponse web_download(const std::string& url, int timeout_seconds, int total_seconds, std::size_t max_bytes,
                         const std::function<bool(const char* data, std::size_t size)>& sink) {
  platform::HttpRequest request = request_for("GET", url, nullptr, timeout_seconds, max_bytes);
  // Must follow request_for, which set the total to the stall limit. With 30 and 600 seconds,
  // connecting and stalling stay bounded by 30 while the whole download may take 600.
  request.total_timeout_seconds = std::max(total_seconds, 1);
  request.body_sink = sink;
  return transfer(request);
}

WebResponse web_get(const std::string& url, int timeout_seconds, std::size_t max_response_bytes) {
  return web_request("GET", url, nullptr, timeout_seconds, max_response_bytes);
}

WebResponse web_post(const std::string& url, const std::string& body, int timeout_seconds,
                     std::size_t max_response_bytes) {
  // An empty body still goes down as a non-null pointer, unlike the null that web_get passes.
  return web_request("POST", url, &body, timeout_seconds, max_response_bytes);
}

std::optional<Json> reply_object(const std::string& body) {
  Json reply;
  try {
    reply = Json::parse(body);
  } catch (const JsonError&) {
    return std::nullopt;
  }
  // Valid JSON such as [1,2] or "ok" ends up the same as malformed text, so callers cannot tell
  // the two apart.
  if (!reply.is_object()) return std::nullopt;
  return reply;
}

}  // namespace mml
