// The server address rules: every address that enters the client reduces to
// the one allowed origin; anything else becomes the default origin.
#pragma once

#include <string>

namespace mml {

// The origin of url when it is the allowed one, else the default origin.
std::string normalize_server_base_url(const std::string& url);
// Like normalize_server_base_url, after mapping the known legacy addresses
// to the default origin and putting "https://" before a bare host.
std::string canonical_server_base_url(const std::string& configured);
// Trimmed, with every CR LF and lone CR turned into LF (PEM key texts).
std::string normalize_line_endings(const std::string& text);
// candidate when it is a download page on the server origin, else the
// default download page; never empty.
std::string software_download_page_url(const std::string& candidate);

}  // namespace mml
