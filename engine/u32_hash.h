// The hash of every container keyed by UTF-32 text: 64-bit FNV-1a over the
// code points. Fixed rather than the library's, so that nothing depends on a
// particular standard library; no output order depends on it either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mml {

struct U32TextHash {
  std::size_t operator()(std::u32string_view text) const noexcept {
    std::uint64_t h = 14695981039346656037ull;
    for (char32_t c : text) {
      std::uint32_t v = static_cast<std::uint32_t>(c);
      for (int i = 0; i < 4; ++i) {
        h ^= (v >> (8 * i)) & 0xFFu;
        h *= 1099511628211ull;
      }
    }
    return static_cast<std::size_t>(h);
  }
};

}  // namespace mml
