// Section structures: kind detection and the table, key-value and block parsers.
#include "engine/section_structures.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "engine/grammar.h"
#include "engine/text_views.h"
#include "foundation/text_helpers.h"

namespace mml {

namespace {

const std::u32string kContentColumn = U"内容";
const std::u32string kRawText = U"原始文本";
constexpr std::u32string_view kRawTextPrefix = U"原始文本_";
// Joins the differing values of a repeated key.
constexpr std::u32string_view kRepeatJoiner = U" | ";

// Whether a value holds a mark of name-and-value pairs (":", "：" or "&").
bool holds_pair_mark(std::u32string_view text) { return text.find_first_of(U":：&") != std::u32string_view::npos; }

const char32_t* joiner_for(bool pair_marked) { return pair_marked ? U"&" : U" "; }

// join_distinct on the stored value itself: a value that many lines extend
// is never copied whole.
void join_distinct_in_place(std::u32string& existing, const std::u32string& value, std::u32string_view separator) {
  if (existing.empty()) {
    existing = value;
  } else if (!value.empty() && value != existing) {
    existing += separator;
    existing += value;
  }
}

// Joins continuation lines onto the last key's value. A value only ever
// grows at its end, so whether it holds a pair mark is learnt from what was
// added since it was last looked at, not by reading it whole on every line;
// each value keeps its own place, as its key may come back after others.
class ContinuationJoiner {
 public:
  void follow(std::u32string* stored) {
    stored_ = stored;
    scan_ = &scans_[stored];
  }

  // join_distinct with value_joiner's separator.
  void join(const std::u32string& value) {
    std::u32string& stored = *stored_;
    if (!scan_->pair_marked) scan_->pair_marked = holds_pair_mark(std::u32string_view(stored).substr(scan_->scanned));
    scan_->scanned = stored.size();
    join_distinct_in_place(stored, value, joiner_for(scan_->pair_marked || holds_pair_mark(value)));
  }

 private:
  struct Scan {
    std::size_t scanned = 0;  // characters of the value already looked at
    bool pair_marked = false;
  };
  std::u32string* stored_ = nullptr;
  Scan* scan_ = nullptr;
  std::unordered_map<const std::u32string*, Scan> scans_;
};

// The fields of a key-value list or a block in order, with where each
// field's value lives: the values are moved into the row from there, not
// looked up again by names that may each hold a long heading.
struct Fields {
  std::vector<std::u32string> keys;
  FieldValues values;
  std::vector<std::u32string*> slots;  // one per key; map values stay in place

  // add_field, remembering where a new field's value lives.
  std::u32string* add(const std::u32string& key, const std::u32string& value) {
    const std::size_t known = keys.size();
    std::u32string* slot = add_field(keys, values, key, value);
    if (keys.size() != known) slots.push_back(slot);
    return slot;
  }

  // The same for a name that is already trimmed and not empty.
  void add_trimmed(const std::u32string& name, const std::u32string& value) {
    const auto [it, inserted] = values.try_emplace(name, value);
    if (!inserted) {
      join_distinct_in_place(it->second, value, kRepeatJoiner);
      return;
    }
    keys.push_back(name);
    slots.push_back(&it->second);
  }
};

// Refuses a section of `columns` columns; the cap's refusal throws.
[[noreturn]] void refuse_width(const SectionWidthCap& cap, std::size_t columns) {
  cap.refuse(columns);
  throw std::logic_error("a section width refusal did not throw");
}

// A column name as the pieces it is joined from: head, joint and tail, then
// `number` in decimal unless it is 0. The parse joins them into the name;
// the width count of a section too wide to parse keeps them as they are.
struct NamePieces {
  std::u32string_view head;
  std::u32string_view joint;
  std::u32string_view tail;
  std::size_t number = 0;
};

constexpr std::u32string_view kHeadingJoint = U"_";
constexpr std::u32string_view kHeadingRawTextJoint = U"_原始文本_";

// The name raw_text_name gives a field of `key` under `heading`, both
// trimmed.
NamePieces field_name(std::u32string_view heading, std::u32string_view key) {
  if (!heading.empty() && !key.empty()) return {heading, kHeadingJoint, key};
  if (!heading.empty()) return {heading, {}, {}};
  if (!key.empty()) return {{}, {}, key};
  return {{}, {}, kRawText};
}

// The name of the raw text line numbered `number` under `heading`
// (trimmed): raw_text_name of the heading and that line's raw key.
NamePieces raw_line_name(std::u32string_view heading, std::size_t number) {
  return {heading, heading.empty() ? kRawTextPrefix : kHeadingRawTextJoint, {}, number};
}

std::u32string_view decimal_view(std::size_t number, char32_t (&digits)[24]) {
  if (number == 0) return {};
  std::size_t at = sizeof(digits) / sizeof(digits[0]);
  for (; number > 0; number /= 10) digits[--at] = static_cast<char32_t>(U'0' + number % 10);
  return std::u32string_view(digits + at, sizeof(digits) / sizeof(digits[0]) - at);
}

// The name the pieces make, into `text`.
void join_name(const NamePieces& name, std::u32string& text) {
  char32_t digits[24];
  text.assign(name.head);
  text.append(name.joint);
  text.append(name.tail);
  text.append(decimal_view(name.number, digits));
}

// What one line of a key-value list or a block gives under their naming
// rules.
struct LineName {
  enum class Kind {
    field,         // a field of this name and value
    raw,           // a raw text line's field; no other raw line has its name
    continuation,  // a value joined onto the last keyed field
    heading,       // a sub-heading, which names the fields after it
  };
  Kind kind;
  NamePieces name;
  std::u32string_view key;  // as written, trimmed; empty for a keyless value
  std::u32string_view value;
};

// The trimmed key and value of a line split at its first "=", as views of it;
// nothing without "=".
std::optional<std::pair<std::u32string_view, std::u32string_view>> key_value_views(std::u32string_view line) {
  const std::size_t eq = line.find(U'=');
  if (eq == std::u32string_view::npos) return std::nullopt;
  return std::make_pair(trim_view(line.substr(0, eq)), trim_view(line.substr(eq + 1)));
}

// The rules that name the fields of a key-value list, line by line: a key
// names its field; a line without "=" is raw text, numbered; a value
// without a key continues the last keyed field, or before any is filed
// with the raw text that follows it. The parse and the width count both
// read a list through it.
class KvNaming {
 public:
  LineName read(std::u32string_view line) {
    const auto key_value = key_value_views(line);
    if (!key_value) return {LineName::Kind::raw, raw_line_name({}, ++raw_count_), {}, trim_view(line)};
    const auto [key, value] = *key_value;
    if (!key.empty()) {
      keyed_ = true;
      return {LineName::Kind::field, field_name({}, key), key, value};
    }
    if (keyed_) return {LineName::Kind::continuation, {}, {}, value};
    return {LineName::Kind::field, raw_line_name({}, raw_count_ + 1), {}, value};
  }

 private:
  std::size_t raw_count_ = 0;
  bool keyed_ = false;
};

// The rules that name the fields of a block, line by line: a sub-heading
// names the fields after it (raw_text_name), and raw text lines are
// numbered across the whole block.
class BlockNaming {
 public:
  LineName read(std::u32string_view line) {
    if (const auto sub = subheading_view(line)) {
      heading_ = *sub;
      return {LineName::Kind::heading, {}, {}, heading_};
    }
    const auto key_value = key_value_views(line);
    if (!key_value) return {LineName::Kind::raw, raw_line_name(heading_, ++raw_count_), {}, trim_view(line)};
    const auto [key, value] = *key_value;
    return {LineName::Kind::field, field_name(heading_, key), key, value};
  }

 private:
  std::u32string_view heading_;
  std::size_t raw_count_ = 0;
};

// The distinct column names of a section too wide to parse in full, counted
// without building a name per line. A name is kept as its pieces, with the
// hash of its text (a heading's part hashed once, not per line); texts are
// compared only where hashes and lengths meet. Raw text lines, most of such
// a section, are not kept at all: their names are distinct among themselves
// (their numbers are), so only those that meet another name are looked for,
// by hash, at the end.
class ColumnNameCount {
 public:
  void add(const NamePieces& name) { names_.push_back(make_name(name)); }

  void add_raw(const NamePieces& name) {
    if (!runs_.empty()) {
      RawRun& last = runs_.back();
      if (last.last + 1 == name.number && same_view(last.name.head, name.head) &&
          same_view(last.name.joint, name.joint)) {
        last.last = name.number;
        return;
      }
    }
    runs_.push_back(RawRun{name, name.number, name.number});
  }

  std::size_t distinct() {
    std::sort(names_.begin(), names_.end(), by_hash);
    std::vector<const Name*> distinct_names;
    std::size_t group = 0;  // where the names of the current hash and length start
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (i > 0 && by_hash(names_[i - 1], names_[i])) group = distinct_names.size();
      const auto same = [&](const Name* other) { return same_text(*other, names_[i]); };
      if (std::none_of(distinct_names.begin() + static_cast<std::ptrdiff_t>(group), distinct_names.end(), same)) {
        distinct_names.push_back(&names_[i]);
      }
    }
    std::size_t count = distinct_names.size();
    for (RawRun& run : runs_) {
      for (std::size_t number = run.first; number <= run.last; ++number) {
        run.name.number = number;
        const Name raw = make_name(run.name);
        auto it = std::lower_bound(distinct_names.begin(), distinct_names.end(), &raw,
                                   [](const Name* a, const Name* b) { return by_hash(*a, *b); });
        bool met = false;
        for (; it != distinct_names.end() && !by_hash(raw, **it) && !met; ++it) met = same_text(**it, raw);
        if (!met) ++count;
      }
    }
    return count;
  }

 private:
  struct Name {
    NamePieces pieces;
    std::uint64_t hash;
    std::size_t size;
  };

  struct RawRun {
    NamePieces name;
    std::size_t first;
    std::size_t last;
  };

  static constexpr std::uint64_t kHashBasis = 14695981039346656037ull;

  static bool by_hash(const Name& a, const Name& b) { return a.hash != b.hash ? a.hash < b.hash : a.size < b.size; }

  static bool same_view(std::u32string_view a, std::u32string_view b) {
    return a.data() == b.data() && a.size() == b.size();
  }

  static std::uint64_t hash_more(std::uint64_t h, std::u32string_view text) {
    for (char32_t c : text) {
      h ^= static_cast<std::uint32_t>(c);
      h *= 1099511628211ull;
    }
    return h;
  }

  // The hash of a head, from the last one's when it is the same text in
  // the same place: every name under a heading starts with it, so a long
  // heading is hashed once, not once per line.
  std::uint64_t head_hash(std::u32string_view head) {
    if (!same_view(head, last_head_)) {
      last_head_ = head;
      last_head_hash_ = hash_more(kHashBasis, head);
    }
    return last_head_hash_;
  }

  Name make_name(const NamePieces& name) {
    char32_t digits[24];
    const std::u32string_view number_text = decimal_view(name.number, digits);
    const std::uint64_t hash = hash_more(hash_more(hash_more(head_hash(name.head), name.joint), name.tail), number_text);
    return Name{name, hash, name.head.size() + name.joint.size() + name.tail.size() + number_text.size()};
  }

  // Names of the same pieces (a key repeated under one heading line) need
  // no joining; others are compared as the text they make.
  bool same_text(const Name& a, const Name& b) {
    const NamePieces& x = a.pieces;
    const NamePieces& y = b.pieces;
    if (same_view(x.head, y.head) && x.joint == y.joint && x.number == y.number && x.tail == y.tail) return true;
    join_name(x, left_);
    join_name(y, right_);
    return left_ == right_;
  }

  std::vector<Name> names_;
  std::vector<RawRun> runs_;
  std::u32string_view last_head_;
  std::uint64_t last_head_hash_ = kHashBasis;
  std::u32string left_;
  std::u32string right_;
};

// The width of a key-value list or a block whose lines before `next` made
// `fields`, its later lines read by the same naming only for the names of
// their fields.
template <class Naming>
std::size_t count_columns(const Fields& fields, const std::vector<std::u32string>& lines, std::size_t next,
                          Naming& naming, RowStopCheck& row_stop) {
  ColumnNameCount names;
  for (const std::u32string& key : fields.keys) names.add(NamePieces{{}, {}, key});
  for (std::size_t i = next; i < lines.size(); ++i) {
    row_stop.row(lines[i].size());
    const LineName line = naming.read(lines[i]);
    if (line.kind == LineName::Kind::raw) {
      names.add_raw(line.name);
    } else if (line.kind == LineName::Kind::field) {
      names.add(line.name);
    }
  }
  return names.distinct();
}

ParsedSection fields_to_section(const std::u32string& kind, Fields& fields) {
  ParsedSection section;
  section.kind = kind;
  if (!fields.keys.empty()) {
    std::vector<std::u32string> row;
    row.reserve(fields.slots.size());
    for (std::u32string* value : fields.slots) row.push_back(std::move(*value));
    section.rows.push_back(std::move(row));
  }
  section.columns = std::move(fields.keys);
  return section;
}

}  // namespace

std::vector<std::u32string> normalize_section_lines(const std::vector<std::u32string>& lines) {
  return normalize_section_lines(std::vector<std::u32string>(lines));
}

std::vector<std::u32string> normalize_section_lines(std::vector<std::u32string>&& lines) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!takes_part_in_recognition(lines[i])) continue;
    std::u32string& line = lines[i];
    strip_line_end_in_place(line);
    if (kept != i) lines[kept] = std::move(line);
    ++kept;
  }
  lines.resize(kept);
  return std::move(lines);
}

bool forces_block_kind(std::u32string_view trimmed_line) {
  const std::u32string_view t = trimmed_line;
  return (t.size() >= 2 && t.front() == U'[' && t.back() == U']') || starts_with_u32(t, U"/$");
}

const std::u32string& kind_from_first_line(const std::u32string& first_line) {
  if (trim_view(first_line).find(U'=') != std::u32string_view::npos) return kKindKv;
  if (split_columns(first_line).size() >= 2) return kKindTable;
  return kKindBlock;
}

std::u32string detect_section_kind(const std::vector<std::u32string>& lines) {
  if (lines.empty()) return kKindTable;
  for (const auto& line : lines) {
    if (forces_block_kind(trim_view(line))) return kKindBlock;
  }
  return kind_from_first_line(lines.front());
}

ParsedSection parse_section(const std::vector<std::u32string>& lines, const StopCheck& stop,
                            const SectionWidthCap& cap) {
  return parse_section(std::vector<std::u32string>(lines), stop, cap);
}

ParsedSection parse_section(std::vector<std::u32string>&& body_lines, const StopCheck& stop,
                            const SectionWidthCap& cap) {
  ask_stop(stop);
  const std::vector<std::u32string> lines = normalize_section_lines(std::move(body_lines));
  const std::u32string kind = detect_section_kind(lines);
  if (kind == kKindKv) return parse_kv_section(lines, stop, cap);
  if (kind == kKindBlock) return parse_block_section(lines, stop, cap);
  return parse_table_section(lines, stop, cap);
}

void split_column_spans(std::u32string_view input, std::vector<ColumnSpan>& spans) {
  spans.clear();
  std::size_t n = input.size();
  while (n > 0 && (input[n - 1] == U'\r' || input[n - 1] == U'\n')) --n;
  std::size_t i = 0;
  while (i < n) {
    while (i < n && is_space_char(input[i])) ++i;
    if (i >= n) break;
    const std::size_t start = i;
    std::size_t j = i;
    while (j < n) {
      if (!is_space_char(input[j])) {
        ++j;
        continue;
      }
      std::size_t run = j;
      while (run < n && is_space_char(input[run])) ++run;
      if (run - j >= 2 || run == n) break;
      j = run;  // a single space between two words stays inside the token
    }
    // Already trimmed: it starts and ends on non-space characters.
    spans.push_back(ColumnSpan{start, j - start});
    i = j;
  }
}

void split_column_spans_utf8(std::string_view line, std::vector<Utf8ColumnSpan>& spans) {
  spans.clear();
  std::size_t n = line.size();
  // CR and LF bytes are never part of a longer sequence in text append_utf8
  // wrote.
  while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) --n;
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  // One pass: a token starts at a non-space and ends before the first run of
  // two spaces or before the spaces that end the line; one space between
  // words stays inside it.
  bool in_token = false;
  std::size_t token_byte_start = 0, token_start = 0, token_byte_end = 0, spaces = 0;
  std::size_t position = 0;  // in code points
  for (std::size_t i = 0; i < n; ++position) {
    std::size_t length = 1;
    const char32_t c = p[i] < 0x80 ? p[i] : next_utf8_code_point(p + i, n - i, length);
    if (is_space_char(c)) {
      if (in_token && ++spaces == 2) {
        spans.push_back(Utf8ColumnSpan{token_byte_start, token_byte_end - token_byte_start, token_start});
        in_token = false;
      }
    } else {
      if (!in_token) {
        in_token = true;
        token_byte_start = i;
        token_start = position;
      }
      spaces = 0;
      token_byte_end = i + length;
    }
    i += length;
  }
  if (in_token) spans.push_back(Utf8ColumnSpan{token_byte_start, token_byte_end - token_byte_start, token_start});
}

std::vector<std::pair<std::u32string, int>> split_columns(const std::u32string& input) {
  std::vector<ColumnSpan> spans;
  split_column_spans(input, spans);
  std::vector<std::pair<std::u32string, int>> tokens;
  tokens.reserve(spans.size());
  for (const ColumnSpan& span : spans) {
    tokens.emplace_back(std::u32string(input, span.start, span.size), static_cast<int>(span.start));
  }
  return tokens;
}

int column_for_position(int position, const std::vector<int>& starts) {
  if (starts.empty()) return 0;
  auto it = std::upper_bound(starts.begin(), starts.end(), position);
  if (it == starts.begin()) return 0;
  return static_cast<int>(it - starts.begin()) - 1;
}

ParsedSection table_from_header(std::u32string_view header, std::vector<int>& starts) {
  ParsedSection section;
  section.kind = kKindTable;
  std::vector<ColumnSpan> spans;
  split_column_spans(header, spans);
  starts.clear();
  starts.reserve(spans.size());
  section.columns.reserve(spans.size());
  for (const ColumnSpan& span : spans) {
    section.columns.emplace_back(header.substr(span.start, span.size));
    starts.push_back(static_cast<int>(span.start));
  }
  return section;
}

void place_cells_by_position(std::u32string_view line, const std::vector<ColumnSpan>& spans,
                             const std::vector<int>& starts, std::vector<std::u32string>& row) {
  row.assign(starts.size(), std::u32string());
  for (const ColumnSpan& span : spans) {
    const std::u32string_view text = line.substr(span.start, span.size);
    std::u32string& cell = row[static_cast<std::size_t>(column_for_position(static_cast<int>(span.start), starts))];
    // The cell grows in place: a damaged row of a million tokens in one
    // column would otherwise copy the whole cell once per token. Tokens
    // start and end on non-space characters, so the joined text is already
    // trimmed.
    if (!cell.empty()) cell.push_back(U' ');
    cell.append(text);
  }
}

ParsedSection parse_table_section(const std::vector<std::u32string>& lines, const StopCheck& stop,
                                  const SectionWidthCap& cap) {
  RowStopCheck row_stop(stop);
  if (lines.empty()) {
    ParsedSection section;
    section.kind = kKindTable;
    section.columns.push_back(kContentColumn);
    return section;
  }
  std::vector<int> starts;
  ParsedSection section = table_from_header(lines.front(), starts);
  if (section.columns.empty()) {
    section.columns.push_back(kContentColumn);
    section.rows.push_back({trim_u32(lines.front())});
    return section;
  }
  const std::size_t width = starts.size();
  section.rows.reserve(lines.size() - 1);
  std::vector<ColumnSpan> spans;
  spans.reserve(width + 4);
  for (std::size_t li = 1; li < lines.size(); ++li) {
    const std::u32string& line = lines[li];
    row_stop.row(line.size());
    split_column_spans(line, spans);
    if (spans.empty()) continue;
    // The header alone makes no row, so a table is too wide at its first row.
    if (section.rows.empty() && width > cap.columns) refuse_width(cap, width);
    std::vector<std::u32string> row;
    if (spans.size() == width) {
      row.reserve(width);
      for (const ColumnSpan& span : spans) row.emplace_back(line, span.start, span.size);
    } else {
      place_cells_by_position(line, spans, starts, row);
    }
    section.rows.push_back(std::move(row));
  }
  return section;
}

std::optional<std::pair<std::u32string, std::u32string>> split_key_value(const std::u32string& line) {
  const auto key_value = key_value_views(line);
  if (!key_value) return std::nullopt;
  return std::make_pair(std::u32string(key_value->first), std::u32string(key_value->second));
}

std::u32string* add_field(std::vector<std::u32string>& keys, FieldValues& values, const std::u32string& key,
                          const std::u32string& value) {
  std::u32string k = trim_u32(key);
  if (k.empty()) return nullptr;
  auto it = values.find(k);
  if (it == values.end()) {
    keys.push_back(k);
    return &values.emplace(std::move(k), value).first->second;
  }
  join_distinct_in_place(it->second, value, kRepeatJoiner);
  return &it->second;
}

std::u32string raw_text_name(const std::u32string& heading, const std::u32string& key) {
  std::u32string name;
  join_name(field_name(trim_view(heading), trim_view(key)), name);
  return name;
}

std::u32string value_joiner(const std::u32string& existing, const std::u32string& value) {
  return joiner_for(holds_pair_mark(existing) || holds_pair_mark(value));
}

std::u32string join_distinct(const std::u32string& existing, const std::u32string& value,
                             const std::u32string& separator) {
  std::u32string joined = existing;
  join_distinct_in_place(joined, value, separator);
  return joined;
}

std::size_t find_char(const std::u32string& text, char32_t c, std::size_t start) { return text.find(c, start); }

ParsedSection parse_kv_section(const std::vector<std::u32string>& lines, const StopCheck& stop,
                               const SectionWidthCap& cap) {
  RowStopCheck row_stop(stop);
  Fields fields;
  KvNaming naming;
  ContinuationJoiner continuation;
  std::u32string name;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (fields.keys.size() > cap.columns) refuse_width(cap, count_columns(fields, lines, i, naming, row_stop));
    row_stop.row(lines[i].size());
    const LineName line = naming.read(lines[i]);
    if (line.kind == LineName::Kind::continuation) {
      continuation.join(std::u32string(line.value));
      continue;
    }
    join_name(line.name, name);
    std::u32string* stored = fields.add(name, std::u32string(line.value));
    if (!line.key.empty()) continuation.follow(stored);
  }
  if (fields.keys.size() > cap.columns) refuse_width(cap, fields.keys.size());
  return fields_to_section(kKindKv, fields);
}

ParsedSection parse_block_section(const std::vector<std::u32string>& lines, const StopCheck& stop,
                                  const SectionWidthCap& cap) {
  RowStopCheck row_stop(stop);
  Fields fields;
  BlockNaming naming;
  std::u32string name;
  // The fields of each heading by key: a line whose key its heading has
  // seen finds its field without building the field name, which holds the
  // whole heading, so a long heading over many lines is not copied per line.
  using FieldsByKey = std::unordered_map<std::u32string, std::u32string*, U32TextHash>;
  std::unordered_map<std::u32string, FieldsByKey, U32TextHash> fields_by_heading;
  FieldsByKey* heading_fields = &fields_by_heading[std::u32string()];
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (fields.keys.size() > cap.columns) refuse_width(cap, count_columns(fields, lines, i, naming, row_stop));
    row_stop.row(lines[i].size());
    const LineName line = naming.read(lines[i]);
    switch (line.kind) {
      case LineName::Kind::heading:
        heading_fields = &fields_by_heading[std::u32string(line.value)];
        break;
      case LineName::Kind::field: {
        std::u32string key(line.key);
        const auto known = heading_fields->find(key);
        if (known != heading_fields->end()) {
          join_distinct_in_place(*known->second, std::u32string(line.value), kRepeatJoiner);
          break;
        }
        // The name is never empty, so the field always exists.
        join_name(line.name, name);
        heading_fields->emplace(std::move(key), fields.add(name, std::u32string(line.value)));
        break;
      }
      case LineName::Kind::raw:
        join_name(line.name, name);
        fields.add_trimmed(name, std::u32string(line.value));
        break;
      case LineName::Kind::continuation:
        break;  // a block has none: a keyless value is a field of the heading's name
    }
  }
  if (fields.keys.size() > cap.columns) refuse_width(cap, fields.keys.size());
  return fields_to_section(kKindBlock, fields);
}

}  // namespace mml
