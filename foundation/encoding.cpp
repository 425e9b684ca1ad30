// Text encodings. GB18030 decoding sits on the engine's hottest path (every
// line of every capture), so it runs on tables built once from the platform
// code page rather than calling the converter per line: a table for the
// two-byte codes, a table for the four-byte codes of the BMP, arithmetic for
// the four-byte codes of the supplementary planes, and a fast path for ASCII.
#include "foundation/encoding.h"

#include "platform/codepage.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mml {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// ---- GB18030 tables -------------------------------------------------------

constexpr int kLeadCount = 0xFE - 0x81 + 1;     // 126 lead bytes 0x81-0xFE
constexpr int kFourByteBmpCount = 39420;        // 81308130 .. 8431A439
constexpr std::uint32_t kSupplementaryStart = 189000;  // linear index of 90308130

struct Gb18030Tables {
  // Indexed by lead byte << 8 | second byte; 0 where the pair is no two-byte
  // code (no two-byte code decodes to U+0000), so one load both tests and
  // decodes a pair.
  std::array<char32_t, 0x10000> two_byte{};
  std::array<char16_t, kFourByteBmpCount> four_byte_bmp{};
  std::bitset<0x10000> bmp_takes_two_bytes;
  // GB18030 bytes of each BMP character (0 for the surrogates, which count
  // only as a pair): one load per character when counting.
  std::array<std::uint8_t, 0x10000> bmp_length{};
};

// Decodes a group of equally long codes in one converter call; when the
// answer does not split into one character per code (a supplementary
// character, say), each code is decoded on its own.
template <typename Store>
void decode_group(const std::string& codes, std::size_t code_length, Store store) {
  const std::size_t count = codes.size() / code_length;
  const std::u16string units = platform::decode_codepage(platform::CodePage::Gb18030, codes);
  bool plain = units.size() == count;
  for (std::size_t i = 0; plain && i < count; ++i) plain = !is_high_surrogate(units[i]) && !is_low_surrogate(units[i]);
  for (std::size_t i = 0; i < count; ++i) {
    if (plain) {
      store(i, static_cast<char32_t>(units[i]));
      continue;
    }
    const std::u16string one =
        platform::decode_codepage(platform::CodePage::Gb18030, std::string_view(codes).substr(i * code_length, code_length));
    char32_t c = kReplacement;
    if (one.size() == 1 && !is_high_surrogate(one[0]) && !is_low_surrogate(one[0])) {
      c = one[0];
    } else if (one.size() == 2 && is_high_surrogate(one[0]) && is_low_surrogate(one[1])) {
      c = 0x10000 + ((static_cast<char32_t>(one[0]) - 0xD800) << 10) + (one[1] - 0xDC00);
    }
    store(i, c);
  }
}

std::unique_ptr<Gb18030Tables> build_gb18030_tables() {
  auto tables = std::make_unique<Gb18030Tables>();
  std::string codes;
  for (int lead = 0; lead < kLeadCount; ++lead) {
    codes.clear();
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      codes.push_back(static_cast<char>(0x81 + lead));
      codes.push_back(static_cast<char>(trail));
    }
    decode_group(codes, 2, [&](std::size_t i, char32_t c) {
      const auto trail = static_cast<unsigned char>(codes[2 * i + 1]);
      tables->two_byte[(0x81 + lead) << 8 | trail] = c;
      if (c < 0x10000 && c != kReplacement) tables->bmp_takes_two_bytes.set(c);
    });
  }
  // Four-byte BMP codes, in groups of the ten final digits.
  for (int group = 0; group * 10 < kFourByteBmpCount; ++group) {
    const int b3 = group % 126, b2 = (group / 126) % 10, b1 = group / 1260;
    codes.clear();
    for (int b4 = 0; b4 < 10 && group * 10 + b4 < kFourByteBmpCount; ++b4) {
      codes.push_back(static_cast<char>(0x81 + b1));
      codes.push_back(static_cast<char>(0x30 + b2));
      codes.push_back(static_cast<char>(0x81 + b3));
      codes.push_back(static_cast<char>(0x30 + b4));
    }
    decode_group(codes, 4, [&](std::size_t i, char32_t c) {
      tables->four_byte_bmp[group * 10 + i] = c < 0x10000 ? static_cast<char16_t>(c) : static_cast<char16_t>(kReplacement);
    });
  }
  for (std::uint32_t c = 0; c < 0x10000; ++c) {
    tables->bmp_length[c] = is_high_surrogate(c) || is_low_surrogate(c) ? 0
                            : c < 0x80                                 ? 1
                            : tables->bmp_takes_two_bytes[c]           ? 2
                                                                       : 4;
  }
  return tables;
}

const Gb18030Tables& gb18030_tables() {
  static const std::unique_ptr<Gb18030Tables> tables = build_gb18030_tables();
  return *tables;
}

// Decodes what starts at p: a two-byte or four-byte code lying wholly inside
// [p, end), or else U+FFFD for the one byte. Returns the bytes taken.
std::size_t decode_uncommon(const unsigned char* p, const unsigned char* end, char32_t& c, const Gb18030Tables& t) {
  const unsigned b1 = p[0];
  if (end - p >= 2) {
    const char32_t two = t.two_byte[b1 << 8 | p[1]];
    if (two != 0) {
      c = two;
      return 2;
    }
  }
  if (end - p >= 4 && is_gb18030_lead(static_cast<unsigned char>(b1)) && is_gb18030_digit(p[1]) && is_gb18030_lead(p[2]) &&
      is_gb18030_digit(p[3])) {
    const std::uint32_t index =
        ((static_cast<std::uint32_t>(b1 - 0x81) * 10 + (p[1] - 0x30)) * 126 + (p[2] - 0x81)) * 10 + (p[3] - 0x30);
    c = kReplacement;
    if (index < static_cast<std::uint32_t>(kFourByteBmpCount)) {
      c = t.four_byte_bmp[index];
    } else if (index >= kSupplementaryStart && index - kSupplementaryStart < 0x100000) {
      c = 0x10000 + (index - kSupplementaryStart);
    }
    return 4;
  }
  c = kReplacement;
  return 1;
}

// Decodes [p, end) into dst (room for one code point per byte); returns the
// end of what was written. Malformed bytes become U+FFFD one byte at a time.
//
// Capture text alternates short ASCII and Chinese runs. ASCII is found and
// widened sixteen bytes at a time (all sixteen are written even when fewer
// are ASCII: the output has room, as it never holds more code points than
// the bytes consumed); Chinese runs go pair by pair through the table, so a
// run costs one mispredicted branch, not one per character.
char32_t* decode_gb18030(const unsigned char* p, const unsigned char* end, char32_t* dst, const Gb18030Tables& t) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    const __m128i low8 = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high8 = _mm_unpackhi_epi8(bytes, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(low8, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), _mm_unpackhi_epi16(low8, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_unpacklo_epi16(high8, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12), _mm_unpackhi_epi16(high8, zero));
    if (high == 0) {
      p += 16;
      dst += 16;
      continue;
    }
    const int ascii = __builtin_ctz(high);
    p += ascii;
    dst += ascii;
    while (end - p >= 2 && *p >= 0x80) {
      const char32_t two = t.two_byte[static_cast<unsigned>(p[0]) << 8 | p[1]];
      if (two != 0) {
        *dst++ = two;
        p += 2;
      } else {
        char32_t c;
        p += decode_uncommon(p, end, c, t);
        *dst++ = c;
      }
    }
  }
#endif
  while (p < end) {
    if (*p < 0x80) {
      *dst++ = *p++;
    } else {
      char32_t c;
      p += decode_uncommon(p, end, c, t);
      *dst++ = c;
    }
  }
  return dst;
}

void append_gb18030(const char* data, std::size_t size, std::u32string& out) {
  if (size == 0) return;
  const Gb18030Tables& tables = gb18030_tables();
  const std::size_t old_size = out.size();
  out.resize(old_size + size);
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  char32_t* written = decode_gb18030(p, p + size, out.data() + old_size, tables);
  out.resize(static_cast<std::size_t>(written - out.data()));
}

// ---- strict UTF-8 ----------------------------------------------------------

// Reads one code point at p (n bytes available). Returns the code point, or
// -1 for an ill-formed sequence; length receives the bytes consumed, which for
// an ill-formed sequence is its maximal valid prefix (at least one byte), so
// each ill-formed part yields one U+FFFD as the platform decoders do.
std::int32_t next_utf8(const unsigned char* p, std::size_t n, std::size_t& length) {
  const unsigned char b = p[0];
  length = 1;
  if (b < 0x80) return b;
  int need;
  std::int32_t c;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    c = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (static_cast<std::size_t>(i) >= n) return -1;
    const unsigned char cont = p[i];
    if (cont < lo || cont > hi) return -1;
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (cont & 0x3F);
    length = static_cast<std::size_t>(i) + 1;
  }
  return c;
}

// Well-formed sequences copied as they are; each ill-formed part (its
// longest well-formed beginning, at least one byte), and each NUL when
// nul_too, handed to replace(out, part) instead.
template <typename Replace>
std::string with_ill_formed_parts_replaced(std::string_view text, bool nul_too, Replace replace) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 1;
    const std::int32_t c = next_utf8(p + i, text.size() - i, length);
    if (c < 0 || (c == 0 && nul_too)) {
      replace(out, text.substr(i, length));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

// Well-formed UTF-8 kept as it is; every other byte, and NUL, as \xHH.
std::string displayable_path_text(std::string_view text) {
  return with_ill_formed_parts_replaced(text, true, [](std::string& out, std::string_view part) {
    static const char kHex[] = "0123456789ABCDEF";
    for (const unsigned char b : part) {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  });
}

// Throws unless text is well-formed UTF-8 without NUL bytes.
void check_path_text(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length;
    const std::int32_t c = next_utf8(p + i, text.size() - i, length);
    if (c < 0) {
      throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                              "path is not valid UTF-8: " + displayable_path_text(text));
    }
    // The kernel ends a path at its first NUL, so a path holding one would
    // name another file than the one the caller checked.
    if (c == 0) {
      throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                              "path holds a NUL character: " + displayable_path_text(text));
    }
    i += length;
  }
}

// Bytes of the UTF-8 form: 1 + (u >= 0x80) + (u >= 0x800) + (u >= 0x10000)
// per code point, compared unsigned, four code points at a time.
std::size_t utf8_length(std::u32string_view text) {
  const std::size_t n = text.size();
  std::size_t total = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (n - i >= 4) {
    const std::size_t start = i;
    // Each lane gains at most 3 per step; blocks keep the 32-bit lanes far
    // from overflowing.
    const std::size_t block_end = i + std::min<std::size_t>((n - i) & ~std::size_t{3}, std::size_t{1} << 22);
    __m128i below = zero;  // minus the number of thresholds not reached
    for (; i < block_end; i += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      below = _mm_add_epi32(below, _mm_cmpeq_epi32(_mm_srli_epi32(v, 7), zero));
      below = _mm_add_epi32(below, _mm_cmpeq_epi32(_mm_srli_epi32(v, 11), zero));
      below = _mm_add_epi32(below, _mm_cmpeq_epi32(_mm_srli_epi32(v, 16), zero));
    }
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), below);
    total += 4 * (block_end - start);
    for (const std::int32_t lane : lanes) total -= static_cast<std::size_t>(-static_cast<std::int64_t>(lane));
  }
#endif
  for (; i < n; ++i) {
    const std::uint32_t u = text[i];
    total += 1 + (u >= 0x80) + (u >= 0x800) + (u >= 0x10000);
  }
  return total;
}

}  // namespace

std::string with_malformed_utf8_replaced(std::string_view text) {
  return with_ill_formed_parts_replaced(text, false,
                                        [](std::string& out, std::string_view) { out += "\xEF\xBF\xBD"; });
}

bool is_well_formed_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length;
    if (next_utf8(p + i, text.size() - i, length) < 0) return false;
    i += length;
  }
  return true;
}

std::size_t well_formed_utf8_prefix(std::string_view bytes, bool& malformed) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {  // runs of ASCII, eight bytes at a time
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    if (next_utf8(p + i, n - i, length) < 0) {
      // A valid lead byte whose valid continuations run into the end is cut,
      // not broken.
      const bool cut = p[i] >= 0xC2 && p[i] <= 0xF4 && i + length == n;
      if (!cut) malformed = true;
      return i;
    }
    i += length;
  }
  return i;
}

std::string utf32_to_utf8(std::u32string_view text) {
  // Every cell and line of an export comes through here. The exact length
  // is counted first so the string holds no slack (callers keep many of
  // them). Then each code point is assembled as four bytes without branching
  // on its length and stored whole; the next store starts where its real
  // length ends, so the output has three bytes of room past the end, cut off
  // afterwards.
  std::string out(utf8_length(text) + 3, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  for (const char32_t c : text) {
    const std::uint32_t u = c;
    if (u < 0x80) {
      *dst++ = static_cast<unsigned char>(u);
      continue;
    }
    const unsigned length = 2 + (u >= 0x800) + (u >= 0x10000);
    // The bytes of the four-byte form, shifted down to the length needed.
    const std::uint32_t b3 = 0x80 | (u & 0x3F);
    const std::uint32_t b2 = 0x80 | ((u >> 6) & 0x3F);
    const std::uint32_t b1 = 0x80 | ((u >> 12) & 0x3F);
    const std::uint32_t b0 = (0xF0 | (u >> 18)) & 0xFF;  // above 0x1FFFFF only the low eight bits
    std::uint32_t bytes;
    if (length == 4) {
      bytes = b0 | b1 << 8 | b2 << 16 | b3 << 24;
    } else {
      const std::uint32_t lead = length == 3 ? (0xE0 | (u >> 12)) : (0xC0 | (u >> 6));
      bytes = length == 3 ? (lead | b2 << 8 | b3 << 16) : (lead | b3 << 8);
    }
    // Little-endian store of the assembled bytes.
    dst[0] = static_cast<unsigned char>(bytes);
    dst[1] = static_cast<unsigned char>(bytes >> 8);
    dst[2] = static_cast<unsigned char>(bytes >> 16);
    dst[3] = static_cast<unsigned char>(bytes >> 24);
    dst += length;
  }
  out.resize(static_cast<std::size_t>(dst - reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

namespace {

// Appends the decoding of bytes, one code point at a time by decode(p, left,
// length). The result never has more code points than the input has bytes,
// so it is sized once and written through a pointer; runs of ASCII are
// widened eight bytes at a time.
template <typename Decode>
void append_utf8_decoded(std::string_view bytes, std::u32string& out, Decode decode) {
  const std::size_t old_size = out.size();
  out.resize(old_size + bytes.size());
  char32_t* dst = out.data() + old_size;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        for (int k = 0; k < 8; ++k) dst[k] = p[i + k];
        dst += 8;
        i += 8;
        continue;
      }
    }
    std::size_t length;
    *dst++ = decode(p + i, n - i, length);
    i += length;
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
}

}  // namespace

std::u32string utf8_to_utf32(std::string_view bytes) {
  std::u32string out;
  append_utf8_to_utf32(bytes, out);
  return out;
}

void append_utf8_to_utf32(std::string_view bytes, std::u32string& out) {
  // Every staged row is read back through here.
  append_utf8_decoded(bytes, out, [](const unsigned char* p, std::size_t left, std::size_t& length) {
    return next_utf8_code_point(p, left, length);
  });
}

std::u32string utf8_to_utf32_strict(std::string_view bytes) {
  std::u32string out;
  append_utf8_to_utf32_strict(bytes, out);
  return out;
}

bool append_utf8_to_utf32_strict(std::string_view bytes, std::u32string& out) {
  bool well_formed = true;
  append_utf8_decoded(bytes, out, [&well_formed](const unsigned char* p, std::size_t left, std::size_t& length) {
    const std::int32_t c = next_utf8(p, left, length);
    if (c >= 0) return static_cast<char32_t>(c);
    well_formed = false;
    return kReplacement;
  });
  return well_formed;
}

std::u32string file_name_text(std::string_view name) {
  if (is_well_formed_utf8(name)) return utf8_to_utf32(name);
  return gb18030_to_utf32(name.data(), name.size());
}

std::u32string gb18030_to_utf32(const char* data, std::size_t size) {
  std::u32string out;
  append_gb18030(data, size, out);
  return out;
}

void decode_gb18030_run(const char* data, std::size_t size, std::u32string& out) {
  append_gb18030(data, size, out);
}

std::size_t gb18030_byte_length(std::u32string_view text) {
  const Gb18030Tables& tables = gb18030_tables();
  std::size_t total = 0;
  bool pending_high = false;
  // Counted over the UTF-16 form of the text, as the encoder sees it: a pair
  // of surrogates takes four bytes, a lone surrogate the one-byte substitute.
  auto unit = [&](std::uint32_t u) {
    if (pending_high) {
      pending_high = false;
      if (is_low_surrogate(u)) {
        total += 4;
        return;
      }
      total += 1;
    }
    if (is_high_surrogate(u)) {
      pending_high = true;
    } else if (u < 0x80 || is_low_surrogate(u)) {
      total += 1;
    } else {
      total += tables.bmp_takes_two_bytes.test(u) ? 2 : 4;
    }
  };
  // Every line of a capture is counted here for progress. Capture text is
  // BMP characters outside the surrogates, counted by one table load each;
  // from the first surrogate or supplementary character on, the walk below
  // pairs them up.
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i < n; ++i) {
    const std::uint32_t u = text[i];
    const std::uint8_t length = u <= 0xFFFF ? tables.bmp_length[u] : 0;
    if (length == 0) break;
    total += length;
  }
  while (i < n) {
    if (!pending_high && n - i >= 8) {
      std::uint32_t any = 0;
      for (std::size_t k = 0; k < 8; ++k) any |= static_cast<std::uint32_t>(text[i + k]);
      if (any < 0x80) {
        total += 8;
        i += 8;
        continue;
      }
    }
    const std::uint32_t u = text[i++];
    if (!pending_high && u >= 0x80 && (u < 0xD800 || (u >= 0xE000 && u < 0x10000))) {
      total += tables.bmp_takes_two_bytes[u] ? 2 : 4;  // the common CJK case, without the surrogate walk
    } else if (u < 0x80 && !pending_high) {
      ++total;
    } else if (u < 0x10000) {
      unit(u);
    } else {
      unit((0xD800 + ((u - 0x10000) >> 10)) & 0xFFFF);
      unit((0xDC00 + ((u - 0x10000) & 0x3FF)) & 0xFFFF);
    }
  }
  if (pending_high) total += 1;
  return total;
}

std::string utf32_to_gbk(std::u32string_view text) {
  if (text.empty()) return {};
  // ASCII maps to itself in code page 936; most cells are plain ASCII.
  bool ascii = true;
  for (const char32_t c : text) ascii = ascii && c < 0x80;
  if (ascii) return std::string(text.begin(), text.end());

  std::u16string units;
  units.reserve(text.size() * 2);
  for (const char32_t c : text) {
    const std::uint32_t u = c;
    if (u < 0x10000) {
      units.push_back(static_cast<char16_t>(u));
    } else {
      units.push_back(static_cast<char16_t>((0xD800 + ((u - 0x10000) >> 10)) & 0xFFFF));
      units.push_back(static_cast<char16_t>((0xDC00 + ((u - 0x10000) & 0x3FF)) & 0xFFFF));
    }
  }
  auto bytes = platform::encode_codepage_exact(platform::CodePage::Gbk, units);
  if (!bytes) throw GbkUnrepresentableError();
  return std::move(*bytes);
}

std::wstring utf8_to_wide(const std::string& text) {
  std::wstring out;
  const std::size_t n = std::strlen(text.c_str());  // stops at the first NUL
  out.reserve(n);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < n) {
    std::size_t length;
    const std::int32_t c = next_utf8(p + i, n - i, length);
    out.push_back(c < 0 ? static_cast<wchar_t>(kReplacement) : static_cast<wchar_t>(c));
    i += length;
  }
  return out;
}

std::string wide_to_utf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const wchar_t w : text) {
    if (w == 0) break;
    const auto u = static_cast<std::uint32_t>(w);
    const bool scalar = u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF);
    append_utf8_code_point(out, scalar ? static_cast<char32_t>(u) : kReplacement);
  }
  return out;
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::string& text = path.native();
  check_path_text(text);
  return text;
}

std::filesystem::path utf8_to_path(const std::string& text) {
  check_path_text(text);
  return std::filesystem::path(text);
}

std::string path_for_message(const std::filesystem::path& path) { return displayable_path_text(path.native()); }

}  // namespace mml
