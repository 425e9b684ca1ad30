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
  // Tab to CR, the four separators 0x1C-0x1F and the space, as bits.
  constexpr std::uint64_t kAsciiSpaces = 0x1F0003E00ull | (1ull << 0x20);
  if (c <= 0x20) return (kAsciiSpaces >> c) & 1;
  if (c < 0x85 || c > 0x3000) return false;  // the rest of ASCII, and CJK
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

// strip_line_end_u32 without a copy: the CR and LF characters ending the line go.
inline void strip_line_end_in_place(std::u32string& line) {
  while (!line.empty() && (line.back() == U'\r' || line.back() == U'\n')) line.pop_back();
}

// Appends the UTF-8 form of text, by the same bit rule as utf32_to_utf8
// (beyond Unicode the lead byte keeps its low eight bits), without a
// temporary string: staged rows and compact section lines carry every
// character of a capture. Writes straight into the target's room, a slice at
// a time so a long text never needs more than a small margin.
inline void append_utf8(std::string& out, std::u32string_view text) {
  constexpr std::size_t kSlice = 4096;
  for (std::size_t from = 0; from < text.size(); from += kSlice) {
    const std::u32string_view slice = text.substr(from, kSlice);
    const std::size_t used = out.size();
    out.resize(used + 4 * slice.size());
    char* dst = out.data() + used;
    for (const char32_t c : slice) {
      const auto v = static_cast<std::uint32_t>(c);
      if (v < 0x80) {
        *dst++ = static_cast<char>(v);
      } else if (v < 0x800) {
        dst[0] = static_cast<char>(0xC0 | (v >> 6));
        dst[1] = static_cast<char>(0x80 | (v & 0x3F));
        dst += 2;
      } else if (v < 0x10000) {
        dst[0] = static_cast<char>(0xE0 | (v >> 12));
        dst[1] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        dst[2] = static_cast<char>(0x80 | (v & 0x3F));
        dst += 3;
      } else {
        dst[0] = static_cast<char>((0xF0 | (v >> 18)) & 0xFF);
        dst[1] = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
        dst[2] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        dst[3] = static_cast<char>(0x80 | (v & 0x3F));
        dst += 4;
      }
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
  }
}

}  // namespace mml
