// Small text rules of the integration channel's requests.
#include "integration/request_text.h"

namespace mml {

std::string cut_utf8(const std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[cut] is the first byte left out; when it continues a sequence, the
  // cut moves back to that sequence's lead byte (at most three steps).
  std::size_t cut = max_bytes;
  int steps = 0;
  while (cut > 0 && steps < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
    ++steps;
  }
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = max_bytes;  // not UTF-8 there
  return text.substr(0, cut);
}

}  // namespace mml
