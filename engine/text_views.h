// Allocation-free text tests for the engine's per-line work: every line of a
// capture is trimmed and tested several times, so these work on views and
// answer ASCII without a call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/encoding.h"
#include "foundation/text_helpers.h"

namespace mml {

// The set of is_unicode_space, answered inline: capture text is mostly ASCII
// and CJK, which this decides in one or two comparisons. A test holds the two
// equal over every code point.
inline bool is_space_char(char32_t c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  if (c > 0x3000) return false;
  if (c < 0x2000) return c == 0x85 || c == 0xA0 || c == 0x1680;
  return c <= 0x200A || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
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

// Appends the UTF-8 form of text, by the same bit rule as utf32_to_utf8,
// without a temporary string: staged rows and compact section lines carry
// every character of a capture. Encodes through a small stack buffer so the
// target never needs zero-filled room.
inline void append_utf8(std::string& out, std::u32string_view text) {
  char buf[512];
  std::size_t n = 0;
  for (char32_t c : text) {
    if (n > sizeof buf - 8) {
      out.append(buf, n);
      n = 0;
    }
    const auto v = static_cast<std::uint32_t>(c);
    if (v < 0x80) {
      buf[n++] = static_cast<char>(v);
    } else if (v < 0x800) {
      buf[n++] = static_cast<char>(0xC0 | (v >> 6));
      buf[n++] = static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
      buf[n++] = static_cast<char>(0xE0 | (v >> 12));
      buf[n++] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
      buf[n++] = static_cast<char>(0x80 | (v & 0x3F));
    } else if (v <= 0x10FFFF) {
      buf[n++] = static_cast<char>(0xF0 | (v >> 18));
      buf[n++] = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
      buf[n++] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
      buf[n++] = static_cast<char>(0x80 | (v & 0x3F));
    } else {
      out.append(buf, n);
      n = 0;
      out += utf32_to_utf8(std::u32string_view(&c, 1));  // beyond Unicode: the shared encoder's form
    }
  }
  out.append(buf, n);
}

}  // namespace mml
