// String helpers: Unicode-aware trimming of UTF-32 report text and byte-wise
// trimming, case changes and joining of UTF-8 or ASCII text.
#include "foundation/text_helpers.h"

namespace mml {
namespace {

// `set` is a NUL-ended list of single bytes. The callers pass ASCII only, which never occurs
// inside a multi-byte UTF-8 character, so no character is cut apart.
std::string trim_bytes(const std::string& text, const char* set) {
  const std::size_t first = text.find_first_not_of(set);
  // Empty text or nothing but `set` bytes ends here; past this point the search from the back must
  // find a byte too, at `first` or later.
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

}  // namespace

bool is_unicode_space(char32_t c) {
  // Ten code points pass here, the separators 0x1C to 0x1F among them; eight cases and the eleven
  // of the default range make up the 29.
  if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::u32string trim_u32(std::u32string_view text) {
  std::size_t first = 0, last = text.size();
  while (first < last && is_unicode_space(text[first])) ++first;
  while (last > first && is_unicode_space(text[last - 1])) --last;
  return std::u32string(text.substr(first, last - first));
}

std::u32string strip_line_end_u32(std::u32string_view text) {
  std::size_t last = text.size();
  while (last > 0 && (text[last - 1] == U'\r' || text[last - 1] == U'\n')) --last;
  return std::u32string(text.substr(0, last));
}

bool starts_with_u32(std::u32string_view text, std::u32string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool ends_with_u32(std::u32string_view text, std::u32string_view suffix) {
  // The size test must come first: with a longer suffix the subtraction would wrap around and
  // substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string trim_space_tab_newline(const std::string& text) { return trim_bytes(text, " \t\r\n"); }

std::string trim_ascii_whitespace(const std::string& text) { return trim_bytes(text, " \t\n\v\f\r"); }

std::string to_lower_ascii(std::string text) {
  for (char& c : text) {
    // A plain range test, so neither the locale nor the bytes of a UTF-8 character play a part.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string to_upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string decimal_text(std::int64_t value) {
  // Work on the magnitude as unsigned so the most negative value has one.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // The longest text, "-9223372036854775808", takes 20 bytes.
  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* p = end;
  // Digits fill the buffer from its end, lowest first: -120 stores 0, 2, 1, then the sign. The
  // body runs once even for 0, giving "0".
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  return std::string(p, end);
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Goes by position, so empty items keep their separators: "a", "", "b" with "," give "a,,b".
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

}  // namespace mml
