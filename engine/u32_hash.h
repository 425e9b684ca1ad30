// The hash of every container keyed by UTF-32 text: 64-bit FNV-1a with one
// step per code point. Fixed rather than the library's, so that nothing
// depends on a particular standard library; no output order depends on it
// either. One step per code point rather than per byte: column names can be
// tens of thousands of characters long (a long sub-heading over many lines)
// and are hashed several times each, so the hash sets the pace there.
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
      h ^= static_cast<std::uint32_t>(c);
      h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
  }
};

}  // namespace mml
