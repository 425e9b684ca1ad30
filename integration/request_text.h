// Small text rules of the integration channel's requests.
#pragma once

#include <cstddef>
#include <string>

namespace mml {

// The option that hands a process its request file: every channel job
// carries it on its command line, whatever file name the program runs under,
// which tells a live job from any other process.
inline constexpr const char* kIntegrationRequestOption = "--integration-request";

// The longest prefix of text of at most max_bytes bytes that does not end
// inside a UTF-8 sequence, so that a cut id stays valid UTF-8 in responses,
// lock files and manifests. Bytes that are not UTF-8 are cut where they fall.
std::string cut_utf8(const std::string& text, std::size_t max_bytes);

}  // namespace mml
