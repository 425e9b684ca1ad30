// Cells and text of the workbook XML: column letters, the text element of a
// cell or shared string, inline-string cells and attribute values.
//
// Every cell text is written so that it reads back exactly: code points XML
// 1.0 cannot carry are dropped (before any matching or counting), CR is
// written as a character reference because XML parsers turn a literal CR into
// LF, and a "_" that begins an escape-shaped run such as "_x0041_" is itself
// escaped, since readers decode those runs in cell text. The one exception is
// length: spreadsheet programs refuse (or "repair") a cell of more than
// 32,767 UTF-16 code units, so a longer text is cut to fit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mml {

// The most UTF-16 code units a cell's text may hold.
inline constexpr std::size_t kXlsxCellMaxUnits = 32767;

// Spreadsheet programs count names and cell texts in UTF-16 code units: a
// character outside the BMP takes two.
inline std::size_t utf16_units(char32_t c) { return c >= 0x10000 ? 2 : 1; }
// The longest beginning of the text of whole code points that takes at most
// `max_units` UTF-16 units.
std::u32string_view utf16_prefix(std::u32string_view text, std::size_t max_units);

// The longest beginning of the text that fits a cell: whole code points (a
// character outside the BMP, two units, is kept or left out whole) of at
// most kXlsxCellMaxUnits units. A text of at most half as many code points
// always fits and is returned without being looked at.
std::u32string_view xlsx_cell_text(std::u32string_view text);
inline bool xlsx_cell_may_exceed(std::u32string_view text) { return text.size() > kXlsxCellMaxUnits / 2; }

// True for the code points XML 1.0 allows in a document.
inline bool is_xml_char(char32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  if (c < 0xD800) return true;
  if (c < 0xE000) return false;
  if (c < 0xFFFE) return true;
  return c >= 0x10000 && c <= 0x10FFFF;
}

// 0 -> A, 25 -> Z, 26 -> AA, 701 -> ZZ, 702 -> AAA.
std::string xlsx_column_letters(int index);

// Drops every code point XML 1.0 cannot carry (C0 controls other than TAB, LF
// and CR, surrogates, U+FFFE, U+FFFF, values above U+10FFFF).
std::u32string strip_xml_control_chars(const std::u32string& text);
// True when strip_xml_control_chars would change the text.
bool has_non_xml_chars(std::u32string_view text);

// True when the text holds a run shaped like "_xHHHH_" (H a hex digit).
bool has_escape_shaped_run(std::u32string_view text);
// The text with the "_" that begins each such run written as "_x005F_", so
// that a reader decoding the runs gets the text back unchanged.
std::u32string escape_escape_shaped_runs(std::u32string_view text);

// '&', '<', '>' as entities; quotes and apostrophes unchanged.
std::u32string xml_escape_text(const std::u32string& text);

// The `t` element for a text (UTF-8), xml:space="preserve" when it has
// leading or trailing white space; empty when nothing is left after stripping.
std::string xlsx_text_element(const std::u32string& text);
// Appends the `t` element of text that is already stripped and not empty.
void append_xlsx_text_element(std::string& out, std::u32string_view text);

// <c r="ref" t="inlineStr"><is><t>..</t></is></c>, or empty when no text is left.
std::string xlsx_inline_string_cell(const std::string& ref, const std::u32string& text);

// The value with its delimiters: apostrophes unless it holds one, else double
// quotes (with &quot; when it holds both kinds).
std::string xml_attribute_value(const std::u32string& text);

}  // namespace mml
