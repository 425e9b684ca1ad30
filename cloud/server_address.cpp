// Server address rules: the client talks to one origin only, so every
// address that comes in (from an owner, the local state or a server reply)
// is reduced to that origin, and anything else falls back to it.
#include "cloud/server_address.h"

#include <array>
#include <string_view>

#include "cloud/cloud_constants.h"
#include "cloud/http_client.h"
#include "foundation/text_helpers.h"

namespace mml {
namespace {

std::string trim_trailing_slashes(std::string text) {
  text = trim_ascii_whitespace(text);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Addresses older versions stored or were configured with; they all mean
// the service now at the default origin.
bool is_legacy_address(const std::string& text) {
  static constexpr std::array<std::string_view, 8> kLegacy = {
      "",
      "http://127.0.0.1:8780",
      "https://127.0.0.1:8780",
      "http://localhost:8780",
      "https://localhost:8780",
      "https://api.tabrix.invalid:8443",
      "http://service.tabrix.invalid",
      "https://service.tabrix.invalid",
  };
  for (std::string_view entry : kLegacy) {
    if (text == entry) return true;
  }
  return false;
}

// The allowed set holds the default origin alone. It is read each time
// rather than cached, because a test build moves its origin to the port its
// local server got.
bool is_allowed_origin(const std::string& origin) { return origin == default_server_origin(); }

std::string default_download_page() {
  return default_server_origin() + "/product/" + kProductSlug + "/download";
}

}  // namespace

std::string normalize_server_base_url(const std::string& url) {
  std::string text = trim_trailing_slashes(url);
  if (text.empty()) return default_server_origin();
  if (text.find("://") == std::string::npos) text = "https://" + text;
  std::string origin = url_origin(text);
  if (is_allowed_origin(origin)) return origin;
  return default_server_origin();
}

std::string canonical_server_base_url(const std::string& configured) {
  std::string text = trim_trailing_slashes(configured);
  if (is_legacy_address(text)) return default_server_origin();
  if (!text.empty() && text.find("://") == std::string::npos) text = "https://" + text;
  return normalize_server_base_url(text);
}

std::string normalize_line_endings(const std::string& text) {
  const std::string trimmed = trim_ascii_whitespace(text);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c == '\r') {
      if (i + 1 < trimmed.size() && trimmed[i + 1] == '\n') continue;  // the LF follows
      out += '\n';
    } else {
      out += c;
    }
  }
  return out;
}

std::string software_download_page_url(const std::string& candidate) {
  const std::string trimmed = trim_ascii_whitespace(candidate);
  if (trimmed.empty()) return default_download_page();
  const std::string lowered = to_lower_ascii(trimmed);
  const std::string& origin = default_server_origin();
  if (lowered.size() < origin.size() || lowered.compare(0, origin.size(), origin) != 0) {
    return default_download_page();
  }
  const std::string rest = trimmed.substr(origin.size());
  const std::string rest_lower = lowered.substr(origin.size());
  const std::size_t query_at = rest.find('?');
  std::string path = rest.substr(0, query_at);
  std::string path_lower = rest_lower.substr(0, query_at);
  const std::string query = query_at == std::string::npos ? std::string() : rest.substr(query_at);
  while (!path.empty() && path.back() == '/') {
    path.pop_back();
    path_lower.pop_back();
  }
  const std::string product_page = "/product/" + to_lower_ascii(kProductSlug) + "/download";
  if (path_lower == "/download" || path_lower == product_page) return origin + path + query;
  return default_download_page();
}

}  // namespace mml
