// Small string helpers: trimming and comparing UTF-32 report text with the
// Unicode notion of white space, and trimming and lower-casing UTF-8 or ASCII
// texts, joining them. No state, no failures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mml {

// The 29 white-space code points (not U+200B, U+FEFF or U+180E).
bool is_unicode_space(char32_t c);

std::u32string trim_u32(std::u32string_view text);
// Drops trailing CR and LF characters in any mix; leading and inner ones stay.
std::u32string strip_line_end_u32(std::u32string_view text);
bool starts_with_u32(std::u32string_view text, std::u32string_view prefix);
bool ends_with_u32(std::u32string_view text, std::u32string_view suffix);

// Trims space, tab, CR and LF bytes.
std::string trim_space_tab_newline(const std::string& text);
// Trims space, tab, LF, vertical tab, form feed and CR bytes.
std::string trim_ascii_whitespace(const std::string& text);
// A-Z to a-z; every other byte unchanged.
std::string to_lower_ascii(std::string text);
// a-z to A-Z; every other byte unchanged.
std::string to_upper_ascii(std::string text);

// An integer in decimal digits, "-" before a negative one; never grouped,
// whatever the locale.
std::string decimal_text(std::int64_t value);

// The items in order with `separator` between each two; empty for none.
std::string join(const std::vector<std::string>& items, std::string_view separator);

}  // namespace mml
