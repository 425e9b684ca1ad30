// Allocation-free text tests for the engine's per-line work: every line of a
// capture is trimmed and tested several times, so these work on views and
// answer ASCII without a call.
#pragma once

#include <string_view>

#include "foundation/text_helpers.h"

namespace mml {

inline bool is_space_char(char32_t c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  return is_unicode_space(c);
}

// The view that trim_u32 would copy.
inline std::u32string_view trim_view(std::u32string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space_char(s[b])) ++b;
  while (e > b && is_space_char(s[e - 1])) --e;
  return s.substr(b, e - b);
}

inline bool is_dashes_only(std::u32string_view t) {
  if (t.empty()) return false;
  for (char32_t c : t) {
    if (c != U'-') return false;
  }
  return true;
}

}  // namespace mml
