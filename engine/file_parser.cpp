// File parsing: the walk over one capture, the section pool with its
// in-order drain, and the hand-over to the report accumulators.
//
// Memory: a section's lines are held as one UTF-32 text only while it is
// small. Past kLargeSectionLines lines or kSmallSectionChars characters they
// are kept as compact UTF-8, which moves to a spill file of the parse folder
// whenever it passes kHeldSectionBytes, so a section of long lines holds a
// few megabytes whatever its size. A section that turns out to be a table is
// staged in batches of at most kTableBatchLines rows and kTableBatchBytes
// under the header line. Rows of a table depend only on the header and their
// own line, so the batches stage exactly the rows the whole section would, in
// the same order; other kinds are parsed whole.
//
// Work: tables, which carry nearly every line of a capture, go from their
// lines straight to spill-file lines, with no string per cell; other kinds
// are parsed into rows first. With a section pool the tasks also encode their
// rows, so the reading thread, which alone touches the accumulators, only
// appends bytes; without a pool the rows of other kinds go straight to the
// spill writers.
#include "engine/file_parser.h"

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/column_limit.h"
#include "engine/column_names.h"
#include "engine/grammar.h"
#include "engine/line_source.h"
#include "engine/report_accumulator.h"
#include "engine/section_structures.h"
#include "engine/text_views.h"
#include "engine/thread_pool.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "engine/wide_lines.h"
#include "platform/file_io.h"

namespace mml {

namespace {

constexpr std::size_t kLargeSectionLines = 2048;
constexpr std::size_t kSmallSectionChars = std::size_t{1} << 20;
constexpr std::size_t kHeldSectionBytes = std::size_t{16} << 20;
// Lines and bytes per batch of a large table: small enough that the memory
// of one batch is reused from batch to batch instead of being returned to
// the system and faulted in again, and that the batches the section pool has
// in flight stay small whatever the length of a line.
constexpr std::size_t kTableBatchLines = 512;
constexpr std::size_t kTableBatchBytes = std::size_t{4} << 20;
// What the sections handed to section pools may hold at once, over every
// parse of the process: the lines of a task until it runs, then its staged
// rows until the reading thread takes them. Sections are counted by bytes, not
// by number, so that a table of wide rows holds no more than one of narrow
// ones, whatever the number of workers; ordinary captures stay far below it.
constexpr std::int64_t kSectionWorkBytes = std::int64_t{32} << 20;


// What a task given `input_bytes` of lines holds while pending: its lines,
// then rows of about their size.
// The smallest buffer of section work kept for reuse.
constexpr std::size_t kShelvedBufferBytes = std::size_t{1} << 20;

std::int64_t pending_bytes(std::size_t input_bytes) { return 2 * static_cast<std::int64_t>(input_bytes); }

// A parsed section whose rows are already encoded as spill-file lines. The
// encoding runs in the parse task, so the reading thread, which owns the
// accumulators, only appends bytes; the lines are exactly what the writer
// would make of the full rows. The batches of one large table share their
// section, so the reading thread knows a batch by it and hands it to the
// accumulator of the batch before.
struct EncodedSection {
  std::shared_ptr<const ParsedSection> section;  // kind and columns; no rows
  std::size_t row_count = 0;
  std::string bytes;
  std::vector<std::size_t> row_ends;
  std::string spare;  // the text the task was given, handed back for the next one
};

EncodedSection encode_section(ParsedSection&& parsed, const std::u32string& file_name, const std::u32string& element,
                              const std::u32string& command) {
  parsed.columns = make_unique_column_names(parsed.columns);
  EncodedSection out;
  out.row_count = parsed.rows.size();
  out.row_ends.reserve(out.row_count);
  for (const auto& cells : parsed.rows) {
    const std::vector<std::u32string> row = build_report_row(parsed.columns, file_name, element, command, cells);
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out.bytes.push_back('\t');
      append_delimited_field(out.bytes, row[i], '\t');
    }
    out.bytes.push_back('\n');
    out.row_ends.push_back(out.bytes.size());
  }
  parsed.rows.clear();
  parsed.rows.shrink_to_fit();
  out.section = std::make_shared<const ParsedSection>(std::move(parsed));
  return out;
}

// A table's header as its rows need it: the columns, made unique, and where
// each starts. The batches of a large table share one, read once: a header
// line can be megabytes long, and reading it again per batch would make a
// long table cost its header's length many times over.
struct TableHeader {
  ParsedSection section;  // kind and columns; no rows
  std::vector<int> starts;
};

// A section too wide for the run's outputs is refused before its columns
// are made unique or a row of it is staged: both cost its width again.
void refuse_if_too_wide(const WidthGuard* width, const std::u32string& title, std::size_t columns) {
  if (width) width->check_section(title, columns);
}

// The cap under which a section of `title` is parsed: none without a guard.
SectionWidthCap section_cap(const WidthGuard* width, const std::u32string& title) {
  return width ? width->section_cap(title) : SectionWidthCap{};
}

// `header` is the table's header line, which has two tokens or more; the
// table has rows.
std::shared_ptr<const TableHeader> read_table_header(std::u32string_view header, const WidthGuard* width,
                                                     const std::u32string& title) {
  auto read = std::make_shared<TableHeader>();
  read->section = table_from_header(header, read->starts);
  refuse_if_too_wide(width, title, read->section.columns.size());
  read->section.columns = make_unique_column_names(read->section.columns);
  return read;
}

// Stages a table's rows as spill-file lines straight from its body lines,
// with no string per cell and no vector per row: tables carry nearly every
// line of a capture. The bytes are those encode_section makes of what
// parse_section makes of the header and the same lines: a table row has one
// cell per column, which build_report_row leaves as they are, so the staged
// row is the leading fields followed by the cells.
class TableStager {
 public:
  // `buffer`: room for the staged rows, emptied first.
  TableStager(std::shared_ptr<const TableHeader> header, const std::u32string& file_name,
              const std::u32string& element, const std::u32string& command, std::string buffer = {})
      : header_(std::move(header)), starts_(header_->starts) {
    out_.section = std::shared_ptr<const ParsedSection>(header_, &header_->section);
    out_.bytes = std::move(buffer);
    out_.bytes.clear();
    append_leading_fields(prefix_, file_name, element, command);
  }

  // One body line after the header; a line that takes no part in
  // recognition adds no row, as parse_section drops it.
  void add_line(std::u32string_view line) {
    if (!takes_part_in_recognition(line)) return;
    split_column_spans(line, spans_);
    std::string& bytes = out_.bytes;
    bytes += prefix_;
    if (spans_.size() == starts_.size()) {
      for (const ColumnSpan& span : spans_) {
        bytes.push_back('\t');
        append_delimited_field(bytes, line.substr(span.start, span.size), '\t');
      }
    } else {
      place_cells_by_position(line, spans_, starts_, cells_);
      for (const std::u32string& cell : cells_) {
        bytes.push_back('\t');
        append_delimited_field(bytes, cell, '\t');
      }
    }
    bytes.push_back('\n');
    out_.row_ends.push_back(bytes.size());
    ++out_.row_count;
  }

  // The same for a line in UTF-8 as append_utf8 wrote it. A row with a
  // cell per column is copied token by token without decoding; the bytes of
  // a token are what encoding its decoded form again would give.
  void add_utf8_line(std::string_view line) {
    split_column_spans_utf8(line, utf8_spans_);
    if (utf8_spans_.size() != starts_.size()) {
      wide_line_.clear();
      append_utf8_to_utf32(line, wide_line_);
      add_line(wide_line_);
      return;
    }
    std::string& bytes = out_.bytes;
    bytes += prefix_;
    for (const Utf8ColumnSpan& span : utf8_spans_) {
      bytes.push_back('\t');
      append_delimited_utf8_field(bytes, line.substr(span.byte_start, span.byte_size), '\t');
    }
    bytes.push_back('\n');
    out_.row_ends.push_back(bytes.size());
    ++out_.row_count;
  }

  // Room for `lines` lines of `bytes` together, which make rows of about
  // their size, so that a buffer handed round keeps its size.
  void reserve(std::size_t lines, std::size_t bytes) {
    out_.bytes.reserve(bytes + lines * (prefix_.size() + 2));
    out_.row_ends.reserve(lines);
  }

  EncodedSection finish() { return std::move(out_); }

 private:
  std::shared_ptr<const TableHeader> header_;
  const std::vector<int>& starts_;
  EncodedSection out_;
  std::string prefix_;
  std::vector<ColumnSpan> spans_;
  std::vector<std::u32string> cells_;
  std::vector<Utf8ColumnSpan> utf8_spans_;
  std::u32string wide_line_;
};

struct PendingSection {
  std::u32string title;
  std::u32string command;
  std::u32string element;
  std::future<EncodedSection> parsed;
  std::int64_t held = 0;  // taken from the section work budget
};

// Section lines as UTF-8 with their end offsets.
struct CompactLines {
  std::string text;
  std::vector<std::size_t> ends;

  std::size_t bytes() const { return text.size() + ends.size() * sizeof(std::size_t); }
};

// Appends lines [first, last) of compact text, decoded.
void decode_compact(std::string_view text, const std::vector<std::size_t>& ends, std::size_t first, std::size_t last,
                    std::vector<std::u32string>& out) {
  for (std::size_t i = first; i < last; ++i) {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    out.push_back(utf8_to_utf32(text.substr(begin, ends[i] - begin)));
  }
}

// Decodes compact lines and parses them; runs on a pool thread, so the
// reading thread only stores text.
ParsedSection parse_compact_lines(const CompactLines& compact, const StopCheck& stop, const SectionWidthCap& cap) {
  std::vector<std::u32string> lines;
  lines.reserve(compact.ends.size());
  decode_compact(compact.text, compact.ends, 0, compact.ends.size(), lines);
  return parse_section(std::move(lines), stop, cap);
}

// A small section's lines as one UTF-32 text with their end offsets.
struct SmallLines {
  std::u32string text;
  std::vector<std::size_t> ends;

  std::size_t bytes() const { return text.size() * sizeof(char32_t) + ends.size() * sizeof(std::size_t); }
};

ParsedSection parse_small_lines(const SmallLines& small, const SectionWidthCap& cap) {
  std::vector<std::u32string> lines;
  lines.reserve(small.ends.size());
  std::size_t begin = 0;
  for (std::size_t end : small.ends) {
    lines.emplace_back(small.text, begin, end - begin);
    begin = end;
  }
  return parse_section(std::move(lines), {}, cap);
}

// A small table's rows after its header line (at header_index).
EncodedSection stage_small_table(const SmallLines& small, std::size_t header_index, const std::u32string& header,
                                 const std::u32string& file_name, const std::u32string& element,
                                 const std::u32string& command, const WidthGuard* width,
                                 const std::u32string& title) {
  TableStager stager(read_table_header(header, width, title), file_name, element, command);
  const std::u32string_view text(small.text);
  for (std::size_t i = header_index + 1; i < small.ends.size(); ++i) {
    const std::size_t begin = small.ends[i - 1];
    stager.add_line(text.substr(begin, small.ends[i] - begin));
  }
  return stager.finish();
}

// Lines [first, last) of compact text as table rows under `header`, staged
// into `buffer`.
EncodedSection stage_compact_table(std::shared_ptr<const TableHeader> header, std::string_view text,
                                   const std::vector<std::size_t>& ends, std::size_t first, std::size_t last,
                                   const std::u32string& file_name, const std::u32string& element,
                                   const std::u32string& command, std::string buffer = {}) {
  TableStager stager(std::move(header), file_name, element, command, std::move(buffer));
  const std::size_t text_bytes = (last == 0 ? 0 : ends[last - 1]) - (first == 0 ? 0 : ends[first - 1]);
  if (text_bytes >= kShelvedBufferBytes) stager.reserve(last - first, text_bytes);
  for (std::size_t i = first; i < last; ++i) {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    stager.add_utf8_line(text.substr(begin, ends[i] - begin));
  }
  return stager.finish();
}

// The lines of the section being read.
class SectionLines {
 public:
  // spill_path: where the compact lines go once they pass kHeldSectionBytes.
  explicit SectionLines(std::filesystem::path spill_path) : spill_path_(std::move(spill_path)) {}
  ~SectionLines() { drop_spill(); }

  SectionLines(const SectionLines&) = delete;
  SectionLines& operator=(const SectionLines&) = delete;

  void reset() {
    small_.text.clear();
    small_.ends.clear();
    arena_.clear();
    ends_.clear();
    large_ = false;
    header_.clear();
    header_index_ = 0;
    count_ = 0;
    taking_part_ = 0;
    forces_block_ = false;
    drop_spill();
  }

  void add(std::u32string& line) {
    if (takes_part_in_recognition(line)) {
      ++taking_part_;
      if (header_.empty()) {
        header_ = line;
        header_index_ = count_;
      }
      if (forces_block_kind(trim_view(line))) forces_block_ = true;
    }
    ++count_;
    if (!large_) {
      // Small sections are kept as one UTF-32 text: one allocation per
      // section on this thread instead of one per line.
      small_.text += line;
      small_.ends.push_back(small_.text.size());
      if (small_.ends.size() > kLargeSectionLines || small_.text.size() > kSmallSectionChars) {
        large_ = true;
        std::size_t begin = 0;
        for (std::size_t end : small_.ends) {
          append_to_arena(std::u32string_view(small_.text).substr(begin, end - begin));
          begin = end;
        }
        small_ = SmallLines();
      }
      return;
    }
    append_to_arena(line);
  }

  bool large() const { return large_; }
  // What the small section's text holds.
  std::size_t small_bytes() const { return small_.bytes(); }
  // Hands the small section's text over to its parse task.
  SmallLines take_small() { return std::move(small_); }

  // Whether the section will be parsed as a table (the same test the
  // recogniser makes on the whole section).
  bool table() const {
    return !header_.empty() && !forces_block_ && kind_from_first_line(header_) == kKindTable;
  }
  const std::u32string& header() const { return header_; }

  // Whether the section can give a row at all: not when no line takes part
  // in recognition, nor when it is a table of a header alone.
  bool may_give_rows() const { return taking_part_ > 1 || (taking_part_ == 1 && !table()); }

  std::size_t arena_count() const { return ends_.size(); }
  // Index of the header line among the section's lines.
  std::size_t header_index() const { return header_index_; }

  // The end of the batch of table lines that starts at `first` (before
  // arena_count()): at least one line, and no line that would take the batch
  // past kTableBatchBytes, so that a batch of wide rows is one line of them.
  std::size_t batch_end(std::size_t first) const {
    const std::size_t begin = first == 0 ? 0 : ends_[first - 1];
    std::size_t last = first + 1;
    while (last < ends_.size() && last - first < kTableBatchLines && ends_[last] - begin <= kTableBatchBytes) {
      ++last;
    }
    return last;
  }

  // Lines [first, last) decoded.
  std::vector<std::u32string> decode(std::size_t first, std::size_t last) {
    std::vector<std::u32string> lines;
    lines.reserve(last - first);
    if (!spilled()) {
      decode_compact(arena_, ends_, first, last, lines);
    } else {
      const CompactLines compact = slice(first, last);
      decode_compact(compact.text, compact.ends, 0, compact.ends.size(), lines);
    }
    return lines;
  }

  // Lines [first, last) of a table as rows under its header, read once.
  EncodedSection stage_table(const std::shared_ptr<const TableHeader>& header, std::size_t first, std::size_t last,
                             const std::u32string& file_name, const std::u32string& element,
                             const std::u32string& command) {
    if (!spilled()) return stage_compact_table(header, arena_, ends_, first, last, file_name, element, command);
    const CompactLines compact = slice(first, last);
    return stage_compact_table(header, compact.text, compact.ends, 0, compact.ends.size(), file_name, element,
                               command);
  }

  // What lines [first, last) hold as compact text.
  std::size_t text_bytes(std::size_t first, std::size_t last) const {
    return ends_[last - 1] - (first == 0 ? 0 : ends_[first - 1]);
  }

  // Lines [first, last) as compact text for a task to decode, in `buffer`.
  // Once the lines were spilled, the ranges asked must follow one another.
  CompactLines slice(std::size_t first, std::size_t last, std::string buffer = {}) {
    CompactLines out;
    out.text = std::move(buffer);
    const std::size_t begin = first == 0 ? 0 : ends_[first - 1];
    if (spilled()) {
      read_spilled(begin, ends_[last - 1], out.text);
    } else {
      out.text.assign(arena_, begin, ends_[last - 1] - begin);
    }
    out.ends.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) out.ends.push_back(ends_[i] - begin);
    return out;
  }

 private:
  bool spilled() const { return spill_written_ || spill_reader_.valid(); }

  void append_to_arena(std::u32string_view line) {
    append_utf8(arena_, line);
    ends_.push_back(spilled_bytes_ + arena_.size());
    if (arena_.size() >= kHeldSectionBytes) spill_arena();
  }

  void spill_arena() {
    if (!spill_writer_.valid()) {
      spill_writer_ = platform::FileHandle::create_for_writing(spill_path_);
      spill_written_ = true;
      if (!spill_writer_.valid()) {
        throw std::runtime_error(file_error_text("cannot create file for writing", spill_path_, spill_writer_.error()));
      }
    }
    if (!spill_writer_.write_all(arena_.data(), arena_.size())) {
      throw std::runtime_error(file_error_text("file write failed", spill_path_, spill_writer_.error()));
    }
    spilled_bytes_ += arena_.size();
    arena_.clear();
  }

  // Bytes [begin, end) of the spilled lines, read on from where the last
  // range ended; the first call closes the spill file for writing.
  void read_spilled(std::size_t begin, std::size_t end, std::string& out) {
    if (!spill_reader_.valid()) {
      if (!arena_.empty()) spill_arena();
      if (!spill_writer_.close()) {
        throw std::runtime_error(file_error_text("file write failed", spill_path_, spill_writer_.error()));
      }
      spill_writer_ = platform::FileHandle();
      spill_reader_ = platform::FileHandle::open_for_reading(spill_path_);
      if (!spill_reader_.valid()) {
        throw std::runtime_error(file_error_text("cannot open file for reading", spill_path_, spill_reader_.error()));
      }
      read_position_ = 0;
    }
    out.resize(end - begin);
    while (read_position_ < end) {
      // What lies before `begin` (lines before a table's header) is read over.
      if (read_position_ < begin && skipped_.empty()) skipped_.resize(65536);
      char* target = read_position_ < begin ? skipped_.data() : out.data() + (read_position_ - begin);
      const std::size_t want = read_position_ < begin ? std::min(begin - read_position_, skipped_.size())
                                                      : end - read_position_;
      const std::int64_t got = spill_reader_.read(target, want);
      if (got < 0) throw std::runtime_error(file_error_text("cannot read file", spill_path_, spill_reader_.error()));
      if (got == 0) throw std::runtime_error(file_error_text("cannot read file", spill_path_, "unexpected end of file"));
      read_position_ += static_cast<std::size_t>(got);
    }
  }

  void drop_spill() {
    if (!spilled()) {
      spilled_bytes_ = 0;
      return;
    }
    spill_writer_ = platform::FileHandle();
    spill_reader_ = platform::FileHandle();
    spill_written_ = false;
    spilled_bytes_ = 0;
    std::error_code ignored;
    std::filesystem::remove(spill_path_, ignored);
  }

  SmallLines small_;
  std::string arena_;  // the lines after the spilled ones
  std::vector<std::size_t> ends_;  // offsets over the spilled lines and the arena
  bool large_ = false;
  std::u32string header_;  // first line that takes part in recognition
  std::size_t header_index_ = 0;
  std::size_t count_ = 0;
  std::size_t taking_part_ = 0;  // lines that take part in recognition
  bool forces_block_ = false;
  std::filesystem::path spill_path_;
  platform::FileHandle spill_writer_;
  platform::FileHandle spill_reader_;
  bool spill_written_ = false;
  std::size_t spilled_bytes_ = 0;
  std::size_t read_position_ = 0;
  std::string skipped_;  // room for what is read over
};

class FileParse {
 public:
  FileParse(const std::filesystem::path& txt_file, const StagingPlace& place,
            std::optional<std::int64_t> part_row_limit, const WidthGuard* width)
      : spill_writers_(txt_file),
        place_(place),
        part_row_limit_(part_row_limit),
        file_name_(file_name_text(txt_file.filename().native())),
        width_(width) {}

  const std::u32string& file_name() const { return file_name_; }
  const StagingPlace& place() const { return place_; }
  const WidthGuard* width() const { return width_; }

  // Without a pool: the rows go straight from the parsed section into the
  // spill writer, with no encoded copy in between.
  // Repeated column names are made unique here as on the pool's path, so a
  // file parsed without section workers (any file of a multi-file run) keeps
  // every value too.
  void consume(ParsedSection section, const std::u32string& title, const std::u32string& command,
               const std::u32string& element) {
    if (section.rows.empty()) return;
    refuse_if_too_wide(width_, title, section.columns.size());
    section.columns = make_unique_column_names(section.columns);
    ReportAccumulator& accumulator = register_section(section, title, command);
    for (const auto& cells : section.rows) {
      accumulator.add_row(build_report_row(accumulator.structure_columns(), file_name_, element, command, cells));
      ++row_count_;
    }
  }

  // A parsed section with its context goes to its accumulator. A batch of
  // the table the last batch came from goes where that one went: the
  // registration would find the same accumulator, comparing every column.
  void consume(const EncodedSection& encoded, const std::u32string& title, const std::u32string& command) {
    if (encoded.row_count == 0) return;
    if (encoded.section != last_section_) {
      last_accumulator_ = &register_section(*encoded.section, title, command);
      last_section_ = encoded.section;  // held, so its address cannot come back for another section
    }
    ReportAccumulator& accumulator = *last_accumulator_;
    std::size_t begin = 0;
    for (std::size_t end : encoded.row_ends) {
      accumulator.add_encoded_row(std::string_view(encoded.bytes).substr(begin, end - begin));
      begin = end;
      ++row_count_;
    }
  }

  // The lists and the accumulator of a section with rows.
  ReportAccumulator& register_section(const ParsedSection& section, const std::u32string& title,
                                      const std::u32string& command) {
    add_unique_capped(commands_, seen_commands_, command, kMaxListedCommands);
    add_unique_capped(report_names_, seen_report_names_, title, kMaxListedReportNames);
    ReportAccumulator& accumulator =
        find_or_create_report_accumulator(accumulators_, spill_writers_, place_, title, section, part_row_limit_,
                                          report_kinds_);
    accumulator.add_command(command);
    return accumulator;
  }

  void fill(FileParseResult& result) {
    result.row_count = row_count_;
    for (auto& entry : accumulators_) {
      for (auto& chunk : entry.accumulator->finish()) result.chunks.push_back(std::move(chunk));
    }
    ReportTitleSet listed;
    for (const auto& entry : accumulators_) {
      if (listed.insert(entry.title).second) result.report_kinds.emplace_back(entry.title, report_kinds_[entry.title]);
    }
    result.mml_commands = std::move(commands_);
    result.report_names = std::move(report_names_);
  }

 private:
  // Before the accumulators, whose spill files it may still hold, so it goes last.
  SpillWriterPool spill_writers_;
  StagingPlace place_;
  std::optional<std::int64_t> part_row_limit_;
  std::u32string file_name_;
  const WidthGuard* width_;
  ReportAccumulatorList accumulators_;
  ReportKindMap report_kinds_;
  std::vector<std::u32string> commands_;
  std::unordered_set<std::u32string, U32TextHash> seen_commands_;
  std::vector<std::u32string> report_names_;
  std::unordered_set<std::u32string, U32TextHash> seen_report_names_;
  std::int64_t row_count_ = 0;
  std::shared_ptr<const ParsedSection> last_section_;
  ReportAccumulator* last_accumulator_ = nullptr;
};

// Where a finished section's work runs: at once on the reading thread, or
// on the section pool, with the results consumed strictly in file order.
// The pool works ahead by a few sections per worker, and by no more bytes
// than the section work budget leaves: past it, the reading thread takes the
// rows of its own earlier sections before it hands out more.
class SectionDispatch {
 public:
  SectionDispatch(FileParse& parse, int section_workers)
      : parse_(parse), pending_bound_(static_cast<std::size_t>(std::max(2, 3 * section_workers))) {
    if (section_workers >= 2) pool_ = std::make_unique<ThreadPool>(section_workers);
  }
  ~SectionDispatch() { abandon(); }

  SectionDispatch(const SectionDispatch&) = delete;
  SectionDispatch& operator=(const SectionDispatch&) = delete;

  bool pooled() const { return pool_ != nullptr; }

  // A buffer for a task's `bytes` of lines or rows: for a large one, one a
  // consumed section gave back, or a new one. Large buffers go round between
  // this thread and the pool instead of being freed by one thread and made
  // again by another, whose allocator would keep the freed room for itself:
  // with many workers and wide rows, that room grew with the rows parsed.
  // Small ones the allocator reuses well.
  std::string spare_buffer(std::size_t bytes) {
    if (bytes < kShelvedBufferBytes || shelf_.empty()) return {};
    std::string buffer = std::move(shelf_.back());
    shelf_.pop_back();
    shelf_bytes_ -= buffer.capacity();
    return buffer;
  }

  // Runs a task that parses a section of `input_bytes` now, or on the pool,
  // where its rows are encoded too.
  template <class ParseTask>
  void run_parse_task(const CaptureSection& context, std::size_t input_bytes, ParseTask parse_task) {
    if (!pool_) {
      parse_.consume(parse_task(), context.title, context.command, context.element);
      return;
    }
    // The title goes along only for a width refusal, when there is a limit.
    const WidthGuard* width = parse_.width();
    submit(context, input_bytes,
           [parse_task = std::move(parse_task), &file_name = parse_.file_name(), element = context.element,
            command = context.command, width, title = width ? context.title : std::u32string()]() mutable {
             ParsedSection parsed = parse_task();
             if (!parsed.rows.empty()) refuse_if_too_wide(width, title, parsed.columns.size());
             return encode_section(std::move(parsed), file_name, element, command);
           });
  }

  // Runs a task that stages the rows of `input_bytes` of a table itself now,
  // or on the pool.
  template <class StageTask>
  void run_stage_task(const CaptureSection& context, std::size_t input_bytes, StageTask stage_task) {
    if (!pool_) {
      parse_.consume(stage_task(), context.title, context.command);
      return;
    }
    submit(context, input_bytes, std::move(stage_task));
  }

  // The end of the file: every pending section is consumed, then the pool's
  // threads are joined.
  void finish() {
    drain(true);
    pool_.reset();
  }

  // An error leaves the parse: the pool's destructor lets the submitted tasks
  // finish first; their results are dropped with the futures, and their
  // bytes go back to the budget.
  void abandon() {
    pending_.clear();
    pool_.reset();
    section_work_budget().give_back(held_);
    held_ = 0;
  }

 private:
  // Puts a task that yields an encoded section on the pool, to be consumed
  // in order.
  template <class EncodeTask>
  void submit(const CaptureSection& context, std::size_t input_bytes, EncodeTask encode_task) {
    const std::int64_t bytes = pending_bytes(input_bytes);
    // Refused only while this parse holds sections of its own, which the
    // pool finishes whatever the others do.
    while (!section_work_budget().try_take(bytes, held_)) consume_front(true);
    held_ += bytes;
    auto parsed = pool_->submit(std::move(encode_task));
    pending_.push_back(PendingSection{context.title, context.command, context.element, std::move(parsed), bytes});
    drain(false);
    if (pending_.size() >= pending_bound_) drain(true);
  }

  void drain(bool wait) {
    while (!pending_.empty() && consume_front(wait)) {
    }
  }

  // Consumes the next section in order; false when it is not ready and
  // `wait` is false.
  bool consume_front(bool wait) {
    PendingSection& next = pending_.front();
    if (!wait && next.parsed.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    EncodedSection section = next.parsed.get();
    parse_.consume(section, next.title, next.command);
    const std::int64_t bytes = next.held;
    pending_.pop_front();
    shelve(std::move(section.bytes));
    shelve(std::move(section.spare));
    section_work_budget().give_back(bytes);
    held_ -= bytes;
    return true;
  }

  // Keeps a large buffer for a later task while the shelf holds less than
  // twice the section work budget: the buffers going round are those the
  // pending sections needed at once, which the budget bounds (about: what it
  // counts is an estimate).
  void shelve(std::string&& buffer) {
    const std::size_t capacity = buffer.capacity();
    if (capacity < kShelvedBufferBytes ||
        shelf_bytes_ + capacity > 2 * static_cast<std::size_t>(section_work_budget().limit())) {
      return;
    }
    buffer.clear();
    shelf_bytes_ += capacity;
    shelf_.push_back(std::move(buffer));
  }

  FileParse& parse_;
  const std::size_t pending_bound_;
  std::unique_ptr<ThreadPool> pool_;
  std::deque<PendingSection> pending_;  // in sequence order: the front is the next to consume
  std::int64_t held_ = 0;  // taken from the section work budget by pending_
  std::vector<std::string> shelf_;  // spare buffers, emptied
  std::size_t shelf_bytes_ = 0;  // their capacity together
};

// A section of fewer than kLargeSectionLines lines, whole.
void dispatch_small_section(const CaptureSection& section, SectionLines& body, const FileParse& parse,
                            SectionDispatch& dispatch) {
  if (body.table()) {
    const WidthGuard* width = parse.width();
    const std::size_t bytes = body.small_bytes() + body.header().size() * sizeof(char32_t);
    dispatch.run_stage_task(section, bytes,
                            [small = body.take_small(), index = body.header_index(), header = body.header(),
                             &file_name = parse.file_name(), element = section.element, command = section.command,
                             width, title = width ? section.title : std::u32string()] {
                              return stage_small_table(small, index, header, file_name, element, command, width,
                                                       title);
                            });
    return;
  }
  const std::size_t bytes = body.small_bytes();
  dispatch.run_parse_task(section, bytes,
                          [small = body.take_small(), cap = section_cap(parse.width(), section.title)] {
                            return parse_small_lines(small, cap);
                          });
}

// A large section of another kind than a table, parsed whole.
void dispatch_large_section(const CaptureSection& section, SectionLines& body, FileParse& parse,
                            SectionDispatch& dispatch, const StopCheck& stop) {
  const std::size_t count = body.arena_count();
  // A section too wide is refused as soon as its parse passes the limit,
  // and the rest of it only counted for the width the refusal names.
  SectionWidthCap cap = section_cap(parse.width(), section.title);
  if (!dispatch.pooled()) {
    parse.consume(parse_section(body.decode(0, count), stop, cap), section.title, section.command,
                  section.element);
    return;
  }
  CompactLines compact = body.slice(0, count);
  const std::size_t bytes = compact.bytes();
  dispatch.run_parse_task(section, bytes, [compact = std::move(compact), stop, cap = std::move(cap)] {
    return parse_compact_lines(compact, stop, cap);
  });
}

// A large table in batches of rows, each staged under the header: rows of a
// table depend only on the header and their own line.
void dispatch_large_table(const CaptureSection& section, SectionLines& body, FileParse& parse,
                          SectionDispatch& dispatch, const StopCheck& stop) {
  const std::size_t count = body.arena_count();
  const std::u32string& file_name = parse.file_name();
  const std::shared_ptr<const TableHeader> header = read_table_header(body.header(), parse.width(), section.title);
  for (std::size_t first = body.header_index() + 1, last = 0; first < count; first = last) {
    // A table may hold most of a capture, all of it read before this loop.
    ask_stop(stop);
    last = body.batch_end(first);
    if (!dispatch.pooled()) {
      parse.consume(body.stage_table(header, first, last, file_name, section.element, section.command),
                    section.title, section.command);
      continue;
    }
    const std::size_t batch_bytes = body.text_bytes(first, last);
    CompactLines compact = body.slice(first, last, dispatch.spare_buffer(batch_bytes));
    const std::size_t bytes = compact.bytes();
    dispatch.run_stage_task(section, bytes,
                            [header, compact = std::move(compact), &file_name, element = section.element,
                             command = section.command, output = dispatch.spare_buffer(batch_bytes)]() mutable {
                              EncodedSection staged =
                                  stage_compact_table(header, compact.text, compact.ends, 0, compact.ends.size(),
                                                      file_name, element, command, std::move(output));
                              staged.spare = std::move(compact.text);
                              return staged;
                            });
  }
}

// Walks the capture, keeping the lines of the wanted sections and handing
// each one on as it ends; every pending section is consumed before this
// returns.
void read_sections(const std::filesystem::path& txt_file, const std::optional<ReportTitleSet>& selected_reports,
                   std::function<void(std::int64_t)> byte_progress, const StopCheck& stop, FileParse& parse,
                   SectionDispatch& dispatch, WideLineCharge& wide_charge) {
  SectionLines body(parse.place().file("section_lines.tmp"));
  bool wanted = false;
  Gb18030LineFile file(txt_file, stop);
  // Without a section pool (several files parse at once), the sections' work
  // is not charged task by task: a file that meets a line of megabytes
  // charges the budget as a whole before reading the rest of it.
  if (!dispatch.pooled()) {
    file.set_long_line_hook(kWideLineChars, [&wide_charge, &stop] { wide_charge.take(stop); });
  }
  // The byte count exists only for progress: without an observer nobody
  // reads it, and counting costs a pass over every line.
  const bool count_bytes = static_cast<bool>(byte_progress);
  PushbackLineReader reader(&file, count_bytes, std::move(byte_progress), stop);
  CaptureWalkHandlers handlers;
  handlers.on_section_begin = [&](const CaptureSection& section) {
    body.reset();
    wanted = !selected_reports || selected_reports->count(section.title) != 0;
  };
  handlers.on_section_line = [&](std::u32string& line) {
    if (wanted) body.add(line);  // an unselected report's lines are read, not kept
  };
  handlers.on_section = [&](CaptureSection& section) {
    // A section that cannot give a row is passed without a task, which would
    // copy its context: a long command line before many such sections would
    // cost its length once per section.
    if (!wanted || !body.may_give_rows()) return;
    if (!body.large()) {
      dispatch_small_section(section, body, parse, dispatch);
    } else if (!body.table()) {
      dispatch_large_section(section, body, parse, dispatch, stop);
    } else {
      dispatch_large_table(section, body, parse, dispatch, stop);
    }
  };
  try {
    walk_capture(reader, CaptureWalk::file_parse, handlers);
    dispatch.finish();
  } catch (...) {
    dispatch.abandon();
    throw;
  }
}

}  // namespace

SharedByteBudget& section_work_budget() {
  static SharedByteBudget budget(kSectionWorkBytes);
  return budget;
}

FileParseResult parse_capture_file(const std::filesystem::path& txt_file, const StagingPlace& place,
                                   const std::optional<ReportTitleSet>& selected_reports,
                                   std::optional<std::int64_t> part_row_limit, int section_workers,
                                   std::function<void(std::int64_t)> byte_progress, const StopCheck& stop,
                                   const WidthGuard* width) {
  // A file queued behind a stop or a width refusal is not even opened.
  ask_stop(stop);
  const double start = steady_now_seconds();
  // Several files parse at once, each with its input and a few spill files open.
  platform::raise_open_file_limit();

  // Declared first, so it goes back only once everything below is freed.
  WideLineCharge wide_charge;
  // Without a section pool several files parse at once. A file with a line
  // of megabytes waits for the budget before it opens anything: one that
  // met such a line midway would wait holding its read blocks, the start of
  // the line and its staging, and sixteen such files at once held many
  // times what one parses with. The line hook stays for a file that grew a
  // wide line since.
  if (section_workers < 2 && holds_wide_line(txt_file, stop)) wide_charge.take(stop);
  FileParse parse(txt_file, place, part_row_limit, width);
  SectionDispatch dispatch(parse, section_workers);
  read_sections(txt_file, selected_reports, std::move(byte_progress), stop, parse, dispatch, wide_charge);
  const double parse_seconds = steady_now_seconds() - start;

  FileParseResult result;
  result.txt_file = txt_file;
  result.parse_seconds = parse_seconds;
  parse.fill(result);
  return result;
}

}  // namespace mml
