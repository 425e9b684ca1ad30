// Conversions between the text encodings the system carries: UTF-32 report
// text, UTF-8 documents, wide text (UTF-32 here, as wchar_t is 32 bits),
// GB18030 captures, GBK compact CSV and file paths.
//
// Decoders never fail: malformed input becomes U+FFFD (the UTF-8 decoder of
// the system's own text is lenient, the one of foreign text strict);
// encoders are strict: the GBK encoder and the path conversions throw.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mml {

// Thrown when text has a character without an exact GBK form.
class GbkUnrepresentableError : public std::runtime_error {
 public:
  GbkUnrepresentableError() : std::runtime_error("gbk unrepresentable") {}
};

// Never validates: surrogates and values above U+10FFFF are written by the
// same bit rule as any other code point.
std::string utf32_to_utf8(std::u32string_view text);

// Appends the UTF-8 form of one code point by the same bit rule as
// utf32_to_utf8. Inline: cell escaping and the JSON parser call it per
// character.
inline void append_utf8_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF, no
// sequence cut short.
bool is_well_formed_utf8(std::string_view text);
// The text with each ill-formed part (by the rule above; its longest
// well-formed beginning, at least one byte) replaced by U+FFFD.
std::string with_malformed_utf8_replaced(std::string_view text);
// Length of the longest prefix of `bytes` made of whole, well-formed
// sequences (by the rule above). Sets malformed when a sequence is broken
// before the end; a sequence merely cut by the end is not malformed, so a
// reader of blocks can leave it for the next block.
std::size_t well_formed_utf8_prefix(std::string_view bytes, bool& malformed);

// One code point of UTF-8 text at p (left >= 1 bytes remain) by the lenient
// rule below; length receives the bytes it takes. Inline: parsers decode
// their text a code point at a time with it.
inline char32_t next_utf8_code_point(const unsigned char* p, std::size_t left, std::size_t& length) {
  const unsigned char b = p[0];
  if (b < 0x80) {
    length = 1;
    return b;
  }
  if ((b >> 5) == 6 && left >= 2) {
    length = 2;
    return static_cast<char32_t>(((b & 0x1F) << 6) | (p[1] & 0x3F));
  }
  if ((b >> 4) == 14 && left >= 3) {
    length = 3;
    return static_cast<char32_t>(((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
  }
  if ((b >> 3) == 30 && left >= 4) {
    length = 4;
    return static_cast<char32_t>(((b & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F));
  }
  length = 1;
  return 0xFFFD;
}

// Lenient: continuation bytes are masked but not checked; a stray byte or a
// sequence cut by the end becomes U+FFFD.
std::u32string utf8_to_utf32(std::string_view bytes);
// The same, appended to `out`, so that a caller decoding many short texts
// can reuse one buffer.
void append_utf8_to_utf32(std::string_view bytes, std::u32string& out);

// Strict, for text the system did not write: each ill-formed part becomes
// one U+FFFD. A part is the maximal subpart of Unicode's practice (the
// longest beginning of a well-formed sequence, at least one byte), so a byte
// that cannot continue the sequence ends it and is read again on its own: a
// cut sequence never takes the line break after it. Overlong forms,
// surrogates and values past U+10FFFF give one U+FFFD per byte.
std::u32string utf8_to_utf32_strict(std::string_view bytes);
// The same, appended to `out`; false when some part was replaced.
bool append_utf8_to_utf32_strict(std::string_view bytes, std::u32string& out);

// GB18030's byte classes: a lead byte (0x81-0xFE) starts a two- or four-byte
// code; a four-byte code has an ASCII digit as its second and fourth byte.
inline bool is_gb18030_lead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
inline bool is_gb18030_digit(unsigned char b) { return b >= 0x30 && b <= 0x39; }

// Decodes GB18030 bytes. A byte that starts no well-formed sequence (inside
// the buffer) becomes U+FFFD and the next byte is examined afresh; no state is
// kept between calls.
std::u32string gb18030_to_utf32(const char* data, std::size_t size);

// Appends the decoding of one run of well-formed GB18030 sequences.
void decode_gb18030_run(const char* data, std::size_t size, std::u32string& out);

// The text of a file or folder name as the bytes the system holds: UTF-8 when
// they are well-formed UTF-8, else their GB18030 reading (names unpacked from
// archives made on Chinese Windows). Never yields a surrogate or a value past
// U+10FFFF, which the lenient UTF-8 decoder can for such bytes.
std::u32string file_name_text(std::string_view name);

// Number of bytes the text takes when encoded as GB18030.
std::size_t gb18030_byte_length(std::u32string_view text);

// Encodes as GBK (code page 936) with exact mappings only; the text converts
// whole or throws GbkUnrepresentableError.
std::string utf32_to_gbk(std::u32string_view text);

// UTF-8 and wide text. Both stop at the first NUL; invalid input becomes
// U+FFFD. Never throw.
std::wstring utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::wstring& text);

// Paths are UTF-8 bytes here. Both validate strictly and throw
// std::system_error for text that is not well-formed UTF-8, and for an
// embedded NUL, which the kernel would take as the end of the path.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path utf8_to_path(const std::string& text);
// A path for a message: its UTF-8 text, with each byte that is not part of
// well-formed UTF-8 (and NUL) shown as \xHH. Never throws.
std::string path_for_message(const std::filesystem::path& path);

}  // namespace mml
