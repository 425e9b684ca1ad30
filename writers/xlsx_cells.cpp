// Cell and text serialisation of the workbook XML (see xlsx_cells.h).
#include "writers/xlsx_cells.h"

#include "foundation/encoding.h"
#include "foundation/text_helpers.h"

namespace mml {
namespace {

// Turns UTF-32 text into the XML fragments of workbook cells and attributes. Cell text passes
// through a fixed sequence: xlsx_text_element() strips what XML cannot carry,
// append_xlsx_text_element() escapes the rest and encodes it as UTF-8, and
// xlsx_inline_string_cell() wraps the result. Escape-shaped runs are recognised by one shared
// test, used for cells and for the separate UTF-32 escaping function. The functions keep no state
// between calls.
inline bool is_hex(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'F') || (c >= U'a' && c <= U'f');
}

// "_xHHHH_" starting at i.
inline bool escape_shaped_at(std::u32string_view text, std::size_t i) {
  // The length test comes first and keeps the reads up to i + 6 in range. Either case of x and of
  // the hex digits counts.
  return i + 7 <= text.size() && text[i] == U'_' && (text[i + 1] == U'x' || text[i + 1] == U'X') &&
         is_hex(text[i + 2]) && is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5]) &&
         text[i + 6] == U'_';
}

}  // namespace

std::string xlsx_column_letters(int index) {
  std::string letters;
  long long n = static_cast<long long>(index) + 1;
  while (n > 0) {
    // There is no zero digit, hence the n - 1. Index 27 gives n = 28: 27 % 26 is 1, so B, then n =
    // 1 gives A in front, making AB.
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return letters;
}

std::u32string_view utf16_prefix(std::u32string_view text, std::size_t max_units) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    units += utf16_units(text[i]);
    // With a limit of 3, one BMP character and two characters outside it count 1, 3, 5, so the
    // first two are kept.
    if (units > max_units) return text.substr(0, i);
  }
  return text;
}

std::u32string_view xlsx_cell_text(std::u32string_view text) {
  // Up to 16,383 code points take at most 32,766 units, so such a text needs no count.
  return xlsx_cell_may_exceed(text) ? utf16_prefix(text, kXlsxCellMaxUnits) : text;
}

bool has_escape_shaped_run(std::u32string_view text) {
  // Written as i + 7 because size() - 7 would wrap around for texts shorter than seven.
  for (std::size_t i = 0; i + 7 <= text.size(); ++i) {
    if (escape_shaped_at(text, i)) return true;
  }
  return false;
}

std::u32string escape_escape_shaped_runs(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the opening underscore is escaped: "_x0041_" becomes "_x005F_x0041_", whose own
    // underscore closes the inserted run.
    if (escape_shaped_at(text, i)) out += U"_x005F";
    out.push_back(text[i]);
  }
  return out;
}

bool has_non_xml_chars(std::u32string_view text) {
  for (char32_t c : text) {
    if (!is_xml_char(c)) return true;
  }
  return false;
}

std::u32string strip_xml_control_chars(const std::u32string& text) {
  if (!has_non_xml_chars(text)) return text;
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (is_xml_char(c)) out.push_back(c);
  }
  return out;
}

std::u32string xml_escape_text(const std::u32string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    switch (c) {
      case U'&': out += U"&amp;"; break;
      case U'<': out += U"&lt;"; break;
      case U'>': out += U"&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void append_xlsx_text_element(std::string& out, std::u32string_view text) {
  // Reads the first and last code point, so the text must not be empty. Without the attribute,
  // readers may drop the outer white space.
  const bool preserve = is_unicode_space(text.front()) || is_unicode_space(text.back());
  out += preserve ? "<t xml:space=\"preserve\">" : "<t>";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    switch (c) {
      case U'&': out += "&amp;"; break;
      case U'<': out += "&lt;"; break;
      case U'>': out += "&gt;"; break;
      case U'\r': out += "&#13;"; break;
      case U'_':
        if (escape_shaped_at(text, i)) out += "_x005F";
        out.push_back('_');
        break;
      default: append_utf8_code_point(out, c);
    }
  }
  out += "</t>";
}

std::string xlsx_text_element(const std::u32string& text) {
  // Stripping has to come first: removing a control character from inside "_x00" and "41_" can
  // join them into an escape-shaped run, which must then be escaped.
  const std::u32string s = strip_xml_control_chars(text);
  std::string out;
  if (s.empty()) return out;
  append_xlsx_text_element(out, s);
  return out;
}

std::string xlsx_inline_string_cell(const std::string& ref, const std::u32string& text) {
  const std::string t = xlsx_text_element(text);
  // A text with nothing left yields no cell at all, not an empty one.
  if (t.empty()) return t;
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is>" + t + "</is></c>";
}

std::string xml_attribute_value(const std::u32string& text) {
  // Entities are made before the quotes are handled, so the ampersand of a later &quot; is not
  // escaped again.
  const std::string e = utf32_to_utf8(xml_escape_text(text));
  if (e.find('\'') == std::string::npos) return "'" + e + "'";
  if (e.find('"') == std::string::npos) return "\"" + e + "\"";
  std::string out = "\"";
  for (char c : e) {
    if (c == '"') {
      // A value holding both kinds, such as a'b"c, becomes "a'b&quot;c".
      out += "&quot;";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace mml
