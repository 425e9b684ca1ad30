// Section structures: the body lines of one section become a table, a
// key-value list or a text block, with no template for any command.
//
// Tables are cut by character position: the header line's column starts
// decide where a misaligned cell belongs. Key-value lists and blocks become a
// single row of fields. Everything here is pure and runs on pool threads.
#pragma once

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/records.h"
#include "engine/stop_check.h"
#include "engine/text_views.h"
#include "engine/u32_hash.h"

namespace mml {

using FieldValues = std::unordered_map<std::u32string, std::u32string, U32TextHash>;

// The most columns a section may have before its rows are of no use. Once a
// key-value list or a block has made more fields than `columns`, or a table
// with rows has more header tokens, the rest of the section is read only for
// the names its columns would have, and `refuse`, which throws, is given the
// width the whole section would have: a section of a million one-field lines
// is refused at the cost of counting them, not of building a million fields.
// The default cap refuses nothing.
struct SectionWidthCap {
  std::size_t columns = std::numeric_limits<std::size_t>::max();
  std::function<void(std::size_t section_columns)> refuse;
};

// A section of a capture's lines may be most of the capture: the stop check
// is asked every so many lines, as the line reader asks it.
ParsedSection parse_section(const std::vector<std::u32string>& lines, const StopCheck& stop = {},
                            const SectionWidthCap& cap = {});
// The same, normalising the lines in place instead of copying them.
ParsedSection parse_section(std::vector<std::u32string>&& lines, const StopCheck& stop = {},
                            const SectionWidthCap& cap = {});
// Line ends removed; blank and dash-only lines dropped.
std::vector<std::u32string> normalize_section_lines(const std::vector<std::u32string>& lines);
// The same in place: sections can hold 100,000 lines, and a copy of each
// would cost more than the recognition itself.
std::vector<std::u32string> normalize_section_lines(std::vector<std::u32string>&& lines);
// Whether a body line takes part in recognition: its trimmed form is neither
// empty nor made only of dashes. Line ends are white space, so the line needs
// no stripping first. Inline: the file parse asks it of every table row.
inline bool takes_part_in_recognition(std::u32string_view line) {
  const std::u32string_view t = trim_view(line);
  return !t.empty() && !is_dashes_only(t);
}
// "table", "kv" or "block" (kKindTable, kKindKv, kKindBlock).
std::u32string detect_section_kind(const std::vector<std::u32string>& lines);
// The two halves of that test, for a reader that sees a section line by line:
// whether a line (trimmed) makes its whole section a block, and otherwise the
// kind its first line taking part gives.
bool forces_block_kind(std::u32string_view trimmed_line);
const std::u32string& kind_from_first_line(const std::u32string& first_line);
ParsedSection parse_table_section(const std::vector<std::u32string>& lines, const StopCheck& stop = {},
                                  const SectionWidthCap& cap = {});
ParsedSection parse_kv_section(const std::vector<std::u32string>& lines, const StopCheck& stop = {},
                               const SectionWidthCap& cap = {});
ParsedSection parse_block_section(const std::vector<std::u32string>& lines, const StopCheck& stop = {},
                                  const SectionWidthCap& cap = {});

// Tokens separated by two or more white-space characters, each with the code
// point index where it starts.
std::vector<std::pair<std::u32string, int>> split_columns(const std::u32string& line);
// The last column starting at or before `position`; 0 before the first.
int column_for_position(int position, const std::vector<int>& starts);

// A token of split_columns as a place in its line, in code points.
struct ColumnSpan {
  std::size_t start;
  std::size_t size;
};

// split_columns without copies, into a vector the caller reuses: table rows
// are split line by line, and a string per cell would cost more than the
// split.
void split_column_spans(std::u32string_view line, std::vector<ColumnSpan>& spans);

// A token of a UTF-8 line: its bytes, and where it starts in code points.
struct Utf8ColumnSpan {
  std::size_t byte_start;
  std::size_t byte_size;
  std::size_t start;
};

// split_column_spans over the UTF-8 form of a line, as append_utf8 writes
// it, decoded as utf8_to_utf32 decodes it: the same tokens, found without
// widening the line first.
void split_column_spans_utf8(std::string_view line, std::vector<Utf8ColumnSpan>& spans);

// A table section with no rows yet: the header's tokens as columns, and
// where each column starts. No columns when the header has no token.
ParsedSection table_from_header(std::u32string_view header, std::vector<int>& starts);

// The cells of a row whose token count differs from the column count: each
// token goes to the column its start falls in; tokens meeting in one column
// are joined with a space.
void place_cells_by_position(std::u32string_view line, const std::vector<ColumnSpan>& spans,
                             const std::vector<int>& starts, std::vector<std::u32string>& row);
// Split at the first "=" into trimmed key and value; nothing without "=".
std::optional<std::pair<std::u32string, std::u32string>> split_key_value(const std::u32string& line);
// Adds a field, or joins the value onto a known key's value with " | " (an
// empty or equal value changes nothing). Returns the key's stored value,
// which stays in place while `values` grows; null for an empty key.
std::u32string* add_field(std::vector<std::u32string>& keys, FieldValues& values, const std::u32string& key,
                          const std::u32string& value);
std::u32string raw_text_name(const std::u32string& heading, const std::u32string& key);
// "&" when either value holds ":", "：" or "&" (pairs of name and value), else " ".
std::u32string value_joiner(const std::u32string& existing, const std::u32string& value);
std::u32string join_distinct(const std::u32string& existing, const std::u32string& value,
                             const std::u32string& separator);
std::size_t find_char(const std::u32string& text, char32_t c, std::size_t start);

}  // namespace mml
