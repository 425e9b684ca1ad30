// Small text rules of the integration channel's requests.
#pragma once

#include <cstddef>
#include <string>

namespace mml {

// The longest prefix of text of at most max_bytes bytes that does not end
// inside a UTF-8 sequence, so that a cut id stays valid UTF-8 in responses,
// lock files and manifests. Bytes that are not UTF-8 are cut where they fall.
std::string cut_utf8(const std::string& text, std::size_t max_bytes);

}  // namespace mml
