// Names of the output objects: CSV file names, worksheet names and SQL
// identifiers, all derived from a chunk's sheet name, and the numbering that
// makes them unique within one output.
//
// Names are UTF-32; cuts count code points except where the consumer counts
// otherwise (a worksheet name is limited in UTF-16 units, a file name in
// bytes). Everything here is pure except that make_unique_name and
// make_unique_sql_name record the name they return in the caller's set.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace mml {

// Replaces U+0000..U+001F and " * / : < > ? \ | by '_'.
std::u32string replace_invalid_file_name_chars(const std::u32string& text);

// A CSV file stem: invalid characters replaced, trimmed, trailing dots
// removed, blank and '_' runs collapsed, cut to 120 characters and to a UTF-8
// length that leaves room for a numbering suffix and ".csv" within the 255
// bytes a file name may take; "sheet" when nothing is left.
std::u32string sanitize_csv_file_name(const std::u32string& name);

// Where the numbering of each base goes on: every number below a base's hint
// is known to be taken, so n repeats of one base cost n lookups, not n²/2. One
// per used-name set, kept beside it for the whole output; the names are the
// same with it or without.
using NameNumberHints = std::unordered_map<std::u32string, unsigned long long>;

// `base` (or "sheet" when empty) when unused, else base + "_2", "_3", ...;
// exact comparison. Inserts the result into `used`.
std::u32string make_unique_name(const std::u32string& base, std::unordered_set<std::u32string>& used);
std::u32string make_unique_name(const std::u32string& base, std::unordered_set<std::u32string>& used,
                                NameNumberHints& hints);

// A worksheet name that spreadsheet applications accept: '*', '/', ':', '?',
// '[', '\' and ']' replaced by '_', characters XML cannot carry and control
// characters dropped, blanks and apostrophes trimmed at both ends, at most 31
// UTF-16 units, "Sheet" when empty, numbered when its key is in `used` or when
// it is the reserved name "History". `used` holds sheet_name_key() of the
// names already taken; this function does not insert.
std::u32string xlsx_sheet_name(const std::u32string& name, const std::unordered_set<std::u32string>& used);
std::u32string xlsx_sheet_name(const std::u32string& name, const std::unordered_set<std::u32string>& used,
                               NameNumberHints& hints);
// Worksheet names compare without regard to case: the key is the case-folded name.
std::u32string sheet_name_key(const std::u32string& name);

// Table and column names for SQLite, which compares identifiers ignoring ASCII
// case and reserves table names beginning with "sqlite_": `base` is kept when
// it is free, a reserved table name gets a leading '_', a taken one is
// numbered "_2", "_3", ...; NULs are dropped and an empty base becomes
// `empty_name`. `used` holds ASCII-lowercased names; the result's key is
// inserted.
std::u32string make_unique_sql_name(const std::u32string& base, std::unordered_set<std::u32string>& used,
                                    const std::u32string& empty_name, bool table_name, NameNumberHints& hints);

// "name" with every double quote doubled, in UTF-8.
std::string quote_sql_identifier(const std::u32string& name);

}  // namespace mml
