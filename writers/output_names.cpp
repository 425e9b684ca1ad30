// Naming rules of the output writers (see output_names.h).
#include "writers/output_names.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <string>

#include "foundation/encoding.h"
#include "foundation/text_helpers.h"
#include "writers/xlsx_cells.h"

namespace mml {
namespace {

constexpr std::size_t kCsvNameChars = 120;
// 255 bytes per file name, less ".csv" and a numbering suffix of up to
// "_9999999": a 120-character Chinese name would take 360 bytes.
constexpr std::size_t kCsvNameBytes = 255 - 4 - 8;
constexpr std::size_t kSheetNameUnits = 31;
constexpr std::size_t kSheetStemUnits = 28;

std::size_t utf8_length(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

std::u32string number_suffix(unsigned long long k) {
  std::u32string out = U"_";
  for (char c : std::to_string(k)) out.push_back(static_cast<char32_t>(c));
  return out;
}

// Blanks and apostrophes off both ends until neither is left: a sheet name
// may not begin or end with an apostrophe.
std::u32string trim_sheet_name(std::u32string text) {
  for (;;) {
    std::u32string trimmed = trim_u32(text);
    std::size_t b = 0;
    std::size_t e = trimmed.size();
    while (b < e && trimmed[b] == U'\'') ++b;
    while (e > b && trimmed[e - 1] == U'\'') --e;
    trimmed = trimmed.substr(b, e - b);
    if (trimmed == text) return trimmed;
    text = std::move(trimmed);
  }
}

bool sheet_name_taken(const std::u32string& name, const std::unordered_set<std::u32string>& used) {
  const std::u32string key = sheet_name_key(name);
  return key == U"history" || used.count(key) != 0;
}

// The first number from the hint of `key` on (2 at the start) that `taken`
// refuses; it becomes the hint. Numbers are tried in the same order as from 2,
// and every number below the hint was refused before and stays taken, since
// names are only ever added to a used set.
template <typename Taken>
unsigned long long next_free_number(const std::u32string& key, NameNumberHints& hints, Taken taken) {
  unsigned long long& hint = hints[key];
  unsigned long long k = std::max<unsigned long long>(hint, 2);
  while (taken(k)) ++k;
  hint = k;
  return k;
}

char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 32 : c; }

std::u32string ascii_lower(const std::u32string& text) {
  std::u32string out = text;
  for (char32_t& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace

std::u32string replace_invalid_file_name_chars(const std::u32string& text) {
  std::u32string out = text;
  for (char32_t& c : out) {
    if (c < 0x20 || c == U'"' || c == U'*' || c == U'/' || c == U':' || c == U'<' || c == U'>' || c == U'?' ||
        c == U'\\' || c == U'|') {
      c = U'_';
    }
  }
  return out;
}

std::u32string sanitize_csv_file_name(const std::u32string& name) {
  std::u32string s = trim_u32(replace_invalid_file_name_chars(name));
  while (!s.empty() && s.back() == U'.') s.pop_back();
  std::u32string collapsed;
  collapsed.reserve(s.size());
  for (char32_t c : s) {
    if (is_unicode_space(c)) {
      if (!collapsed.empty() && collapsed.back() == U' ') continue;
      collapsed.push_back(U' ');
    } else if (c == U'_') {
      if (!collapsed.empty() && collapsed.back() == U'_') continue;
      collapsed.push_back(U'_');
    } else {
      collapsed.push_back(c);
    }
  }
  std::size_t bytes = 0;
  std::size_t keep = 0;
  for (; keep < collapsed.size() && keep < kCsvNameChars; ++keep) {
    bytes += utf8_length(collapsed[keep]);
    if (bytes > kCsvNameBytes) break;
  }
  collapsed.resize(keep);
  if (collapsed.empty()) return U"sheet";
  return collapsed;
}

std::u32string make_unique_name(const std::u32string& base, std::unordered_set<std::u32string>& used) {
  NameNumberHints hints;
  return make_unique_name(base, used, hints);
}

std::u32string make_unique_name(const std::u32string& base, std::unordered_set<std::u32string>& used,
                                NameNumberHints& hints) {
  const std::u32string candidate = base.empty() ? std::u32string(U"sheet") : base;
  if (used.insert(candidate).second) return candidate;
  std::u32string numbered;
  next_free_number(candidate, hints, [&](unsigned long long k) {
    numbered = candidate + number_suffix(k);
    return !used.insert(numbered).second;
  });
  return numbered;
}

std::u32string sheet_name_key(const std::u32string& name) {
  std::u32string key = name;
  for (char32_t& c : key) c = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
  return key;
}

std::u32string xlsx_sheet_name(const std::u32string& name, const std::unordered_set<std::u32string>& used) {
  NameNumberHints hints;
  return xlsx_sheet_name(name, used, hints);
}

std::u32string xlsx_sheet_name(const std::u32string& name, const std::unordered_set<std::u32string>& used,
                               NameNumberHints& hints) {
  std::u32string s;
  s.reserve(name.size());
  for (char32_t c : name) {
    // Control characters cannot be typed into a sheet name and TAB, LF and
    // CR would come back as blanks from the attribute, so all are dropped
    // with the code points XML cannot carry at all.
    if (c < 0x20 || !is_xml_char(c)) continue;
    if (c == U'*' || c == U'/' || c == U':' || c == U'?' || c == U'[' || c == U'\\' || c == U']') c = U'_';
    s.push_back(c);
  }
  s = trim_sheet_name(s);
  if (s.empty()) s = U"Sheet";
  // A cut may leave an apostrophe at the new end.
  std::u32string first(utf16_prefix(s, kSheetNameUnits));
  while (first.back() == U'\'') first.pop_back();
  if (!sheet_name_taken(first, used)) return first;
  std::u32string stem(utf16_prefix(first, kSheetStemUnits));
  std::size_t stem_units = 0;
  for (char32_t c : stem) stem_units += utf16_units(c);
  // The caller inserts the name returned, so the hint stays on that number:
  // it is tried again next time and found taken then.
  std::u32string candidate;
  next_free_number(first, hints, [&](unsigned long long k) {
    const std::u32string suffix = number_suffix(k);
    // Once the number no longer fits beside the stem, cutting would only
    // repeat earlier candidates: shorten the stem instead. How short depends
    // on the number alone, so starting at a later number gives the same stem.
    while (stem_units + suffix.size() > kSheetNameUnits && !stem.empty()) {
      stem_units -= utf16_units(stem.back());
      stem.pop_back();
    }
    candidate = stem + suffix;
    return sheet_name_taken(candidate, used);
  });
  return candidate;
}

std::u32string make_unique_sql_name(const std::u32string& base, std::unordered_set<std::u32string>& used,
                                    const std::u32string& empty_name, bool table_name, NameNumberHints& hints) {
  // SQL text is handed to SQLite as a C string, which ends at a NUL: a NUL
  // inside a quoted name would cut the statement short.
  std::u32string candidate = base;
  candidate.erase(std::remove(candidate.begin(), candidate.end(), U'\0'), candidate.end());
  if (candidate.empty()) candidate = empty_name;
  // SQLite refuses to create objects whose names begin with "sqlite_" in any case.
  if (table_name && ascii_lower(candidate).rfind(U"sqlite_", 0) == 0) candidate.insert(candidate.begin(), U'_');
  const std::u32string key = ascii_lower(candidate);
  if (used.insert(key).second) return candidate;
  // Keyed by the lowered name: every case variant of a base numbers through
  // the same keys.
  const unsigned long long k =
      next_free_number(key, hints, [&](unsigned long long n) { return !used.insert(key + number_suffix(n)).second; });
  return candidate + number_suffix(k);
}

std::string quote_sql_identifier(const std::u32string& name) {
  std::u32string quoted;
  quoted.reserve(name.size() + 2);
  quoted.push_back(U'"');
  for (char32_t c : name) {
    quoted.push_back(c);
    if (c == U'"') quoted.push_back(U'"');
  }
  quoted.push_back(U'"');
  return utf32_to_utf8(quoted);
}

}  // namespace mml
