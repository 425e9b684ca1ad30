// Code page conversion between UTF-16 and the two Chinese code pages the
// system reads and writes: GB18030 (54936) and GBK (936).
//
// Backed by ICU. ICU converters are not thread-safe, so each thread keeps its
// own, opened on first use. The GBK table is the Windows one (U+20AC is the
// single byte 0x80); encoding uses exact mappings only, never a best fit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mml::platform {

enum class CodePage { Gb18030 = 54936, Gbk = 936 };

// Decodes bytes; illegal or unmapped sequences become U+FFFD. Never fails.
std::u16string decode_codepage(CodePage page, std::string_view bytes);

// Encodes UTF-16; empty when any character (a lone surrogate included) has no
// exact form in the code page.
std::optional<std::string> encode_codepage_exact(CodePage page, std::u16string_view text);

}  // namespace mml::platform
