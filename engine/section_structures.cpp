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
const std::u32string kRawTextPrefix = U"原始文本_";
// Joins the differing values of a repeated key.
constexpr std::u32string_view kRepeatJoiner = U" | ";

std::u32string raw_key(long n) {
  std::u32string key = kRawTextPrefix;
  for (char c : std::to_string(n)) key.push_back(static_cast<char32_t>(c));
  return key;
}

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
  bool active() const { return stored_ != nullptr; }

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

// The distinct column names of a section too wide to parse in full, counted
// without building a name per line. A name is kept as the pieces it would be
// joined from (a prefix made once per heading, and views into the section's
// lines), with the hash of its text; texts are compared only where hashes
// and lengths meet. Raw text lines, most of such a section, are not kept at
// all: their names are distinct among themselves (their numbers are), so
// only those that meet another name are looked for, by hash, at the end.
class ColumnNameCount {
 public:
  // What the names of one kind under one heading start with, hashed once.
  struct Prefix {
    std::u32string_view head;
    std::u32string_view joint;
    std::uint64_t state;
  };

  static Prefix prefix(std::u32string_view head, std::u32string_view joint) {
    return Prefix{head, joint, hash_more(hash_more(kHashBasis, head), joint)};
  }

  // The name prefix + tail, then `number` in decimal unless it is 0.
  void add(const Prefix& prefix, std::u32string_view tail, std::size_t number = 0) {
    names_.push_back(make_name(prefix, tail, number));
  }

  // The name of a raw text line: prefix + its number, which no other raw
  // text line of the section has.
  void add_raw(const Prefix& prefix, std::size_t number) {
    if (!runs_.empty()) {
      RawRun& last = runs_.back();
      if (last.last + 1 == number && last.prefix.head.data() == prefix.head.data() &&
          last.prefix.head.size() == prefix.head.size() && last.prefix.joint.data() == prefix.joint.data()) {
        last.last = number;
        return;
      }
    }
    runs_.push_back(RawRun{prefix, number, number});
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
    for (const RawRun& run : runs_) {
      for (std::size_t number = run.first; number <= run.last; ++number) {
        const Name raw = make_name(run.prefix, {}, number);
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
    std::u32string_view head;
    std::u32string_view joint;
    std::u32string_view tail;
    std::size_t number;
    std::uint64_t hash;
    std::size_t size;
  };

  struct RawRun {
    Prefix prefix;
    std::size_t first;
    std::size_t last;
  };

  static constexpr std::uint64_t kHashBasis = 14695981039346656037ull;

  static bool by_hash(const Name& a, const Name& b) { return a.hash != b.hash ? a.hash < b.hash : a.size < b.size; }

  static std::uint64_t hash_more(std::uint64_t h, std::u32string_view text) {
    for (char32_t c : text) {
      h ^= static_cast<std::uint32_t>(c);
      h *= 1099511628211ull;
    }
    return h;
  }

  static std::u32string_view decimal(std::size_t number, char32_t (&digits)[24]) {
    if (number == 0) return {};
    std::size_t at = sizeof(digits) / sizeof(digits[0]);
    for (; number > 0; number /= 10) digits[--at] = static_cast<char32_t>(U'0' + number % 10);
    return std::u32string_view(digits + at, sizeof(digits) / sizeof(digits[0]) - at);
  }

  static Name make_name(const Prefix& prefix, std::u32string_view tail, std::size_t number) {
    char32_t digits[24];
    const std::u32string_view number_text = decimal(number, digits);
    return Name{prefix.head,
                prefix.joint,
                tail,
                number,
                hash_more(hash_more(prefix.state, tail), number_text),
                prefix.head.size() + prefix.joint.size() + tail.size() + number_text.size()};
  }

  void render(const Name& name, std::u32string& text) const {
    char32_t digits[24];
    text.assign(name.head);
    text.append(name.joint);
    text.append(name.tail);
    text.append(decimal(name.number, digits));
  }

  // Names of the same pieces (a key repeated under one heading line) need
  // no rendering; others are compared as the text they make.
  bool same_text(const Name& a, const Name& b) {
    if (a.head.data() == b.head.data() && a.head.size() == b.head.size() && a.joint == b.joint &&
        a.number == b.number && a.tail == b.tail) {
      return true;
    }
    render(a, left_);
    render(b, right_);
    return left_ == right_;
  }

  std::vector<Name> names_;
  std::vector<RawRun> runs_;
  std::u32string left_;
  std::u32string right_;
};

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
  const std::size_t eq = find_char(line, U'=', 0);
  if (eq == std::u32string::npos) return std::nullopt;
  return std::make_pair(trim_u32(std::u32string_view(line).substr(0, eq)),
                        trim_u32(std::u32string_view(line).substr(eq + 1)));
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
  const std::u32string h = trim_u32(heading);
  const std::u32string k = trim_u32(key);
  if (!h.empty() && !k.empty()) return h + U"_" + k;
  if (!h.empty()) return h;
  if (!k.empty()) return k;
  return kRawText;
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

namespace {

// The width of a key-value list whose lines before `next` made `fields`,
// its later lines read only for the names of their fields.
std::size_t count_kv_columns(const Fields& fields, const std::vector<std::u32string>& lines, std::size_t next,
                             long raw_count, bool continued, RowStopCheck& row_stop) {
  ColumnNameCount names;
  const ColumnNameCount::Prefix bare = ColumnNameCount::prefix({}, {});
  const ColumnNameCount::Prefix raw = ColumnNameCount::prefix({}, kRawTextPrefix);
  for (const std::u32string& key : fields.keys) names.add(bare, key);
  for (std::size_t i = next; i < lines.size(); ++i) {
    row_stop.row(lines[i].size());
    const std::u32string_view t = trim_view(lines[i]);
    const std::size_t eq = t.find(U'=');
    if (eq == std::u32string_view::npos) {
      names.add_raw(raw, static_cast<std::size_t>(++raw_count));
      continue;
    }
    const std::u32string_view key = trim_view(t.substr(0, eq));
    if (!key.empty()) {
      names.add(bare, key);
      continued = true;
    } else if (!continued) {
      names.add(raw, {}, static_cast<std::size_t>(raw_count + 1));
    }
  }
  return names.distinct();
}

// The width of a block whose lines before `next` made `fields`, under
// `heading`, its later lines read only for the names of their fields: the
// names raw_text_name gives, and the raw lines' names numbered on from
// `raw_count`.
std::size_t count_block_columns(const Fields& fields, const std::vector<std::u32string>& lines, std::size_t next,
                                std::u32string_view heading, long raw_count, RowStopCheck& row_stop) {
  ColumnNameCount names;
  const ColumnNameCount::Prefix bare = ColumnNameCount::prefix({}, {});
  for (const std::u32string& key : fields.keys) names.add(bare, key);
  ColumnNameCount::Prefix key_prefix = bare;
  ColumnNameCount::Prefix raw_prefix = bare;
  const auto follow = [&](std::u32string_view h) {
    heading = h;
    key_prefix = h.empty() ? bare : ColumnNameCount::prefix(h, U"_");
    raw_prefix = h.empty() ? ColumnNameCount::prefix({}, kRawTextPrefix) : ColumnNameCount::prefix(h, U"_原始文本_");
  };
  follow(heading);
  for (std::size_t i = next; i < lines.size(); ++i) {
    row_stop.row(lines[i].size());
    if (const auto sub = subheading_view(lines[i])) {
      follow(*sub);
      continue;
    }
    const std::u32string_view t = trim_view(lines[i]);
    const std::size_t eq = t.find(U'=');
    if (eq == std::u32string_view::npos) {
      names.add_raw(raw_prefix, static_cast<std::size_t>(++raw_count));
      continue;
    }
    const std::u32string_view key = trim_view(t.substr(0, eq));
    if (!key.empty()) {
      names.add(key_prefix, key);
    } else {
      names.add(bare, heading.empty() ? std::u32string_view(kRawText) : heading);
    }
  }
  return names.distinct();
}

}  // namespace

ParsedSection parse_kv_section(const std::vector<std::u32string>& lines, const StopCheck& stop,
                               const SectionWidthCap& cap) {
  RowStopCheck row_stop(stop);
  Fields fields;
  long raw_count = 0;
  ContinuationJoiner continuation;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (fields.keys.size() > cap.columns) {
      refuse_width(cap, count_kv_columns(fields, lines, i, raw_count, continuation.active(), row_stop));
    }
    const std::u32string& line = lines[i];
    row_stop.row(line.size());
    const std::u32string t = trim_u32(line);
    auto kv = split_key_value(t);
    if (!kv) {
      ++raw_count;
      fields.add(raw_key(raw_count), t);
      continue;
    }
    auto& [key, value] = *kv;
    if (!key.empty()) {
      continuation.follow(fields.add(key, value));
    } else if (continuation.active()) {
      continuation.join(value);
    } else {
      // A value with no key yet: filed with the raw text that follows it.
      fields.add(raw_key(raw_count + 1), value);
    }
  }
  if (fields.keys.size() > cap.columns) refuse_width(cap, fields.keys.size());
  return fields_to_section(kKindKv, fields);
}

ParsedSection parse_block_section(const std::vector<std::u32string>& lines, const StopCheck& stop,
                                  const SectionWidthCap& cap) {
  RowStopCheck row_stop(stop);
  Fields fields;
  std::u32string heading;
  long raw_count = 0;  // runs over the whole section, across sub-headings
  // What the names of raw text lines under the heading start with
  // (raw_text_name of the heading and a raw key, without the number), made
  // once per heading rather than copied and trimmed again for every line.
  std::u32string raw_name_prefix = kRawTextPrefix;
  std::u32string raw_name;
  // The fields of each heading by key: a line whose key its heading has
  // seen finds its field without building the field name, which holds the
  // whole heading, so a long heading over many lines is not copied per line.
  using FieldsByKey = std::unordered_map<std::u32string, std::u32string*, U32TextHash>;
  std::unordered_map<std::u32string, FieldsByKey, U32TextHash> fields_by_heading;
  FieldsByKey* heading_fields = &fields_by_heading[heading];
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (fields.keys.size() > cap.columns) {
      refuse_width(cap, count_block_columns(fields, lines, i, heading, raw_count, row_stop));
    }
    const std::u32string& line = lines[i];
    row_stop.row(line.size());
    if (auto sub = parse_subheading(line)) {
      heading = std::move(*sub);
      heading_fields = &fields_by_heading[heading];
      raw_name_prefix = trim_u32(heading);
      if (!raw_name_prefix.empty()) raw_name_prefix += U"_";
      raw_name_prefix += kRawTextPrefix;
      continue;
    }
    const std::u32string t = trim_u32(line);
    if (auto kv = split_key_value(t)) {
      auto known = heading_fields->find(kv->first);
      if (known != heading_fields->end()) {
        join_distinct_in_place(*known->second, kv->second, kRepeatJoiner);
        continue;
      }
      // The name is never empty, so the field always exists.
      heading_fields->emplace(kv->first, fields.add(raw_text_name(heading, kv->first), kv->second));
    } else {
      ++raw_count;
      // raw_text_name(heading, raw_key(raw_count)), which is trimmed.
      raw_name.assign(raw_name_prefix);
      for (char c : std::to_string(raw_count)) raw_name.push_back(static_cast<char32_t>(c));
      fields.add_trimmed(raw_name, t);
    }
  }
  if (fields.keys.size() > cap.columns) refuse_width(cap, fields.keys.size());
  return fields_to_section(kKindBlock, fields);
}

}  // namespace mml
