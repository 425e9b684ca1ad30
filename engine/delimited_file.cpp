// Delimited files: buffered row writer and block-decoding row reader.
#include "engine/delimited_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "engine/text_views.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"

namespace mml {

namespace {

constexpr std::size_t kBufferSize = 65536;
constexpr std::size_t kMaxWritePiece = 16u * 1024 * 1024;
// A field longer than this many characters is written in pieces of it when
// the writer has a stop check.
constexpr std::size_t kFieldPiece = RowStopCheck::kUnitsPerCheck;

bool needs_quotes(std::u32string_view field, char32_t delimiter) {
  // Everything above this code point is an ordinary character.
  const char32_t highest_special = std::max<char32_t>(delimiter, U'"');
  for (char32_t c : field) {
    if (c <= highest_special && (c == delimiter || c == U'\n' || c == U'\r' || c == U'"')) return true;
  }
  return false;
}

}  // namespace

DelimitedFileWriter::DelimitedFileWriter(platform::FileHandle file, const std::filesystem::path& path,
                                         char delimiter, std::string line_ending, bool gbk)
    : file_(std::move(file)), path_(path), delimiter_(delimiter), line_ending_(std::move(line_ending)), gbk_(gbk) {
  // Room for one more field past the flush mark, so the buffer keeps its size.
  buffer_.reserve(kBufferSize + 4096);
}

DelimitedFileWriter::DelimitedFileWriter(const std::filesystem::path& path, char delimiter,
                                         std::string line_ending, bool write_utf8_bom, bool gbk)
    : DelimitedFileWriter(platform::FileHandle::create_for_writing(path), path, delimiter, std::move(line_ending),
                          gbk) {
  if (!file_.valid()) throw std::runtime_error(file_error_text("cannot create file for writing", path_, file_.error()));
  if (write_utf8_bom) buffer_ += "\xEF\xBB\xBF";
}

DelimitedFileWriter::DelimitedFileWriter(AppendTo, const std::filesystem::path& path, char delimiter,
                                         std::string line_ending, bool gbk)
    : DelimitedFileWriter(platform::FileHandle::open_for_appending(path), path, delimiter, std::move(line_ending),
                          gbk) {
  if (!file_.valid()) throw std::runtime_error(file_error_text("cannot open file for appending", path_, file_.error()));
}

DelimitedFileWriter::~DelimitedFileWriter() {
  if (!file_.valid()) return;
  try {
    flush();
  } catch (...) {
    // A destructor cannot report; callers that care call close().
  }
  // The handle closes itself, without the flush of an output's close(): a
  // writer given up on has nothing worth waiting for on the disk.
}

void DelimitedFileWriter::write_row(const std::vector<std::u32string>& fields) { write_fields(fields, false); }

void DelimitedFileWriter::write_row_trimmed(const std::vector<std::u32string>& fields) {
  write_fields(fields, true);
}

void append_delimited_field(std::string& out, const std::u32string& field, char delimiter) {
  append_delimited_field(out, std::u32string_view(field), delimiter);
}

void append_delimited_field(std::string& out, std::u32string_view field, char delimiter) {
  if (!needs_quotes(field, static_cast<unsigned char>(delimiter))) {
    append_utf8(out, field);
    return;
  }
  out.push_back('"');
  const std::u32string_view text(field);
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != U'"') continue;
    append_utf8(out, text.substr(from, i + 1 - from));
    out.push_back('"');  // the doubled quote
    from = i + 1;
  }
  append_utf8(out, text.substr(from));
  out.push_back('"');
}

void append_delimited_utf8_field(std::string& out, std::string_view field, char delimiter) {
  // The characters that call for quotes are ASCII, and an ASCII byte in UTF-8
  // is always that character.
  bool quote = false;
  for (const char c : field) {
    if (c == delimiter || c == '\n' || c == '\r' || c == '"') {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out += field;
    return;
  }
  out.push_back('"');
  for (const char c : field) {
    if (c == '"') out.push_back('"');  // the doubled quote
    out.push_back(c);
  }
  out.push_back('"');
}

void DelimitedFileWriter::append_field(const std::u32string& field) {
  if (stop_ && field.size() > kFieldPiece) {
    append_long_field(field);
    return;
  }
  if (!gbk_) {
    append_delimited_field(buffer_, field, delimiter_);
    return;
  }
  const char32_t delimiter = static_cast<unsigned char>(delimiter_);
  if (needs_quotes(field, delimiter)) {
    std::u32string quoted;
    quoted.reserve(field.size() + 2);
    quoted.push_back(U'"');
    for (char32_t c : field) {
      if (c == U'"') quoted.push_back(U'"');
      quoted.push_back(c);
    }
    quoted.push_back(U'"');
    buffer_ += utf32_to_gbk(quoted);
  } else {
    buffer_ += utf32_to_gbk(field);
  }
}

// The field in pieces, each encoded on its own, the buffer written out and
// the stop asked after each: UTF-8 and GBK encode every code point alone, so
// the bytes are those of the field encoded whole.
void DelimitedFileWriter::append_long_field(const std::u32string& field) {
  const bool quoted = needs_quotes(field, static_cast<unsigned char>(delimiter_));
  if (quoted) buffer_.push_back('"');
  std::u32string doubled;
  for (std::size_t from = 0; from < field.size(); from += kFieldPiece) {
    std::u32string_view piece = std::u32string_view(field).substr(from, kFieldPiece);
    if (quoted && piece.find(U'"') != std::u32string_view::npos) {
      doubled.clear();
      for (const char32_t c : piece) {
        if (c == U'"') doubled.push_back(U'"');
        doubled.push_back(c);
      }
      piece = doubled;
    }
    buffer_ += gbk_ ? utf32_to_gbk(piece) : utf32_to_utf8(piece);
    if (buffer_.size() >= kBufferSize) flush();
    ask_stop(stop_);
  }
  if (quoted) buffer_.push_back('"');
}

void DelimitedFileWriter::write_encoded(std::string_view bytes) {
  // A long row goes to the file from where it is, after what is buffered,
  // rather than through a buffer grown to its size and freed again.
  if (bytes.size() >= kBufferSize && file_.valid()) {
    flush();
    for (std::size_t offset = 0; offset < bytes.size();) {
      const std::size_t piece = std::min(kMaxWritePiece, bytes.size() - offset);
      if (!file_.write_all(bytes.data() + offset, piece)) {
        throw std::runtime_error(file_error_text("file write failed", path_, file_.error()));
      }
      offset += piece;
    }
    return;
  }
  buffer_ += bytes;
  if (buffer_.size() >= kBufferSize) flush();
}

void DelimitedFileWriter::write_fields(const std::vector<std::u32string>& fields, bool trim) {
  std::size_t count = fields.size();
  if (trim) {
    while (count > 0 && fields[count - 1].empty()) --count;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) buffer_.push_back(delimiter_);
    append_field(fields[i]);
    if (buffer_.size() >= kBufferSize) flush();
  }
  buffer_ += line_ending_;
}

void DelimitedFileWriter::flush() {
  if (buffer_.empty() || !file_.valid()) return;
  std::size_t offset = 0;
  while (offset < buffer_.size()) {
    const std::size_t piece = std::min(kMaxWritePiece, buffer_.size() - offset);
    if (!file_.write_all(buffer_.data() + offset, piece)) {
      buffer_.erase(0, offset);
      throw std::runtime_error(file_error_text("file write failed", path_, file_.error()));
    }
    offset += piece;
  }
  buffer_.clear();
  // A long row grew the buffer far past its size: a parse keeps dozens of
  // writers open, so the room goes back rather than stay with each.
  if (buffer_.capacity() > 4 * kBufferSize) {
    std::string().swap(buffer_);
    buffer_.reserve(kBufferSize + 4096);
  }
}

void DelimitedFileWriter::close() {
  if (!file_.valid()) return;
  flush();
  if (!file_.close()) throw std::runtime_error(file_error_text("file write failed", path_, file_.error()));
}

// Well-formed UTF-8 keeps every ASCII byte for its own character, so the
// delimiter, CR, LF and double quotes can be found among the bytes, and a
// field's bytes are its encoding already. The field goes into the buffer as
// it is read; the rare field that needs quotes is rewritten in place.
// One copy of delimited rows on their bytes: where the current row and field
// stand in the writer's buffer, and what the last block left open (a quoted
// run, a quote whose follower tells a doubled quote from the run's end, a CR
// whose LF belongs to it).
class DelimitedFileWriter::RowCopy {
 public:
  RowCopy(DelimitedFileWriter& writer, char source_delimiter, bool trim_after_header)
      : writer_(writer), buffer_(writer.buffer_), trim_after_header_(trim_after_header) {
    kind_[static_cast<unsigned char>(writer.delimiter_)] = kNeedsQuotes;
    kind_[static_cast<unsigned char>(source_delimiter)] = kDelimiter;
    kind_['\n'] = kLineFeed;
    kind_['\r'] = kReturn;
    kind_['"'] = kQuote;
  }

  // Copies [p, end), whole UTF-8 characters; a row or field may go on in the
  // next block.
  void copy_block(const char* p, const char* const end) {
    while (p < end) {
      if (return_pending_) {
        return_pending_ = false;
        if (*p == '\n') {
          ++p;
          continue;
        }
      }
      if (quote_pending_) {
        quote_pending_ = false;
        if (*p == '"') {  // a doubled quote stands for one
          buffer_.push_back('"');
          field_needs_quotes_ = true;
          ++p;
          continue;
        }
        in_quotes_ = false;
      }
      p = in_quotes_ ? copy_quoted_run(p, end) : copy_unquoted_run(p, end);
    }
  }

  // The end of the file ends a quoted run and the row.
  void finish() {
    if (row_open_) end_row();
  }

 private:
  enum : unsigned char { kOrdinary, kNeedsQuotes, kDelimiter, kLineFeed, kReturn, kQuote };

  // Inside a quoted run up to its next quote (consumed) or the block's end.
  const char* copy_quoted_run(const char* p, const char* const end) {
    const auto* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    const char* const run_end = q ? q : end;
    if (!field_needs_quotes_ && quoted_needs_quotes(p, run_end)) field_needs_quotes_ = true;
    buffer_.append(p, run_end);
    if (!q) return end;
    quote_pending_ = true;
    return run_end + 1;
  }

  // Ordinary bytes up to the next delimiter, line end or quote (consumed,
  // with its effect) or the block's end.
  const char* copy_unquoted_run(const char* p, const char* const end) {
    if (!row_open_) start_row();
    const char* const run = p;
    unsigned char k = kOrdinary;
    while (p < end) {
      k = kind_[static_cast<unsigned char>(*p)];
      if (k > kNeedsQuotes) break;
      if (k == kNeedsQuotes) field_needs_quotes_ = true;
      ++p;
    }
    buffer_.append(run, p);
    if (p == end) return end;
    switch (k) {
      case kDelimiter:
        end_field();
        begin_field();
        break;
      case kLineFeed:
        end_row();
        break;
      case kReturn:
        end_row();
        return_pending_ = true;
        break;
      default:  // kQuote
        in_quotes_ = true;
        break;
    }
    return p + 1;
  }

  // Inside a quoted run only the output needs: the target delimiter, CR, LF.
  bool quoted_needs_quotes(const char* from, const char* to) const {
    for (; from < to; ++from) {
      if (*from == writer_.delimiter_ || *from == '\n' || *from == '\r') return true;
    }
    return false;
  }

  void begin_field() {
    if (field_index_ > 0) buffer_.push_back(writer_.delimiter_);
    field_start_ = buffer_.size();
    field_needs_quotes_ = false;
  }

  void end_field() {
    const bool empty = buffer_.size() == field_start_;
    if (field_needs_quotes_) {
      std::string quoted = "\"";
      for (std::size_t i = field_start_; i < buffer_.size(); ++i) {
        if (buffer_[i] == '"') quoted.push_back('"');
        quoted.push_back(buffer_[i]);
      }
      quoted.push_back('"');
      buffer_.replace(field_start_, std::string::npos, quoted);
    }
    ++field_index_;
    if (trim_row_ && empty) return;  // its delimiter goes if no field follows
    row_keep_ = buffer_.size();
    if (buffer_.size() >= kBufferSize) {
      writer_.flush();
      row_keep_ = 0;
    }
  }

  void start_row() {
    row_open_ = true;
    trim_row_ = trim_after_header_ && !first_row_;
    field_index_ = 0;
    row_keep_ = buffer_.size();
    begin_field();
  }

  void end_row() {
    end_field();
    if (trim_row_) buffer_.resize(row_keep_);
    buffer_ += writer_.line_ending_;
    row_open_ = false;
    first_row_ = false;
  }

  DelimitedFileWriter& writer_;
  std::string& buffer_;
  const bool trim_after_header_;
  unsigned char kind_[256] = {};
  bool row_open_ = false;
  bool trim_row_ = false;
  bool first_row_ = true;
  std::size_t field_index_ = 0;
  std::size_t field_start_ = 0;  // where the current field's bytes begin in the buffer
  std::size_t row_keep_ = 0;     // buffer size after the row's last non-empty field
  bool field_needs_quotes_ = false;
  bool in_quotes_ = false;
  bool quote_pending_ = false;   // a quote inside a run, its follower not yet seen
  bool return_pending_ = false;  // a row ended by CR, an LF after it not yet seen
};

bool DelimitedFileWriter::copy_rows_from(const std::filesystem::path& source, char source_delimiter,
                                         bool trim_after_header, const StopCheck& stop) {
  if (gbk_) return false;
  platform::FileHandle file = platform::FileHandle::open_for_reading(source);
  if (!file.valid()) throw std::runtime_error(file_error_text("cannot open file for reading", source, file.error()));

  RowCopy copy(*this, source_delimiter, trim_after_header);
  std::string block;  // a cut sequence from the last read, then the new bytes
  for (;;) {
    const std::size_t carried = block.size();
    block.resize(carried + kBufferSize);
    const std::int64_t got = file.read(block.data() + carried, kBufferSize);
    if (got < 0) throw std::runtime_error("cannot read file");
    block.resize(carried + static_cast<std::size_t>(got));
    if (got == 0) {
      // A character cut by the end of the file decodes as U+FFFD.
      if (!block.empty()) return false;
      break;
    }
    bool malformed = false;
    const std::size_t whole = well_formed_utf8_prefix(block, malformed);
    if (malformed) return false;
    copy.copy_block(block.data(), block.data() + whole);
    block.erase(0, whole);
    if (stop) stop();
  }
  copy.finish();
  return true;
}

DelimitedFileReader::DelimitedFileReader(const std::filesystem::path& path, char32_t delimiter,
                                         Utf8Decoding decoding, StopCheck stop)
    : file_(platform::FileHandle::open_for_reading(path)),
      delimiter_(delimiter),
      decoding_(decoding),
      stop_(std::move(stop)) {
  if (!file_.valid()) throw std::runtime_error(file_error_text("cannot open file for reading", path, file_.error()));
}

bool DelimitedFileReader::fill_buffer() {
  if (at_end_) return false;
  // Every block passes here, whatever the rows' lengths: one add per block.
  if (unasked_bytes_ >= RowStopCheck::kUnitsPerCheck) {
    unasked_bytes_ = 0;
    ask_stop(stop_);
  }
  char block[kBufferSize];
  const std::int64_t got = file_.read(block, sizeof block);
  // A failed read must not pass for the end of the file: the rows after it
  // would be lost without a word.
  if (got < 0) throw std::runtime_error("cannot read file");
  if (got == 0) {
    at_end_ = true;
    return false;
  }
  unasked_bytes_ += static_cast<std::size_t>(got);
  pending_.append(block, static_cast<std::size_t>(got));

  std::size_t cut = pending_.size();
  for (std::size_t back = 1; back <= 4 && back <= pending_.size(); ++back) {
    const auto b = static_cast<unsigned char>(pending_[pending_.size() - back]);
    if (b >= 0x80 && b <= 0xBF) continue;
    if (b >= 0xC0) {
      const std::size_t need = b <= 0xDF ? 2 : b <= 0xEF ? 3 : 4;
      if (back < need) cut = pending_.size() - back;
    }
    break;
  }
  decode(std::string_view(pending_.data(), cut));
  pending_.erase(0, cut);
  return true;
}

// The bytes after the cut wait for the next block, so no sequence is decoded
// in two pieces by either decoder.
void DelimitedFileReader::decode(std::string_view bytes) {
  if (decoding_ == Utf8Decoding::lenient) {
    append_utf8_to_utf32(bytes, text_);
  } else if (!append_utf8_to_utf32_strict(bytes, text_)) {
    replaced_malformed_ = true;
  }
}

bool DelimitedFileReader::next_char(char32_t& c) {
  for (;;) {
    if (position_ < static_cast<std::int64_t>(text_.size())) {
      c = text_[static_cast<std::size_t>(position_++)];
      return true;
    }
    text_.clear();
    position_ = 0;
    if (!fill_buffer()) break;
  }
  if (pending_.empty()) return false;
  decode(pending_);
  pending_.clear();
  at_end_ = true;
  position_ = 0;
  if (text_.empty()) return false;
  c = text_[static_cast<std::size_t>(position_++)];
  return true;
}

bool DelimitedFileReader::peek_char(char32_t& c) {
  if (!next_char(c)) return false;
  --position_;  // next_char always leaves the character it returned in text_
  return true;
}

// Reading a row scans the decoded block for the next character that means
// something (the delimiter, CR, LF, a double quote) and appends the run before
// it in one piece. The row's strings are reused from the previous call, so a
// table is read without an allocation per field.
bool DelimitedFileReader::read_row(std::vector<std::u32string>& row) {
  char32_t c;
  if (!peek_char(c)) {
    row.clear();
    return false;
  }
  std::size_t count = 0;
  auto next_field = [&]() -> std::u32string& {
    if (count == row.size()) {
      row.emplace_back();
    } else {
      row[count].clear();
    }
    return row[count++];
  };
  const char32_t delimiter = delimiter_;
  // Everything above this code point is an ordinary character.
  const char32_t highest_special = std::max<char32_t>(delimiter, U'"');
  auto is_special = [&](char32_t x) {
    return x <= highest_special && (x == delimiter || x == U'\n' || x == U'\r' || x == U'"');
  };
  std::u32string* field = &next_field();
  for (;;) {
    if (!peek_char(c)) break;
    const char32_t* const begin = text_.data() + position_;
    const char32_t* const end = text_.data() + text_.size();
    const char32_t* p = begin;
    while (p < end && !is_special(*p)) ++p;
    field->append(begin, p);
    position_ += p - begin;
    if (p == end) continue;
    ++position_;
    c = *p;
    if (c == delimiter) {
      field = &next_field();
    } else if (c == U'\r') {
      char32_t next;
      if (peek_char(next) && next == U'\n') ++position_;
      break;
    } else if (c == U'\n') {
      break;
    } else {
      // A quoted run: everything up to the closing quote belongs to the
      // field; a doubled quote stands for one.
      while (peek_char(c)) {
        const char32_t* const run = text_.data() + position_;
        const char32_t* const run_end = text_.data() + text_.size();
        const char32_t* q = run;
        while (q < run_end && *q != U'"') ++q;
        field->append(run, q);
        position_ += q - run;
        if (q == run_end) continue;
        ++position_;
        char32_t next;
        if (peek_char(next) && next == U'"') {
          ++position_;
          field->push_back(U'"');
          continue;
        }
        break;
      }
    }
  }
  row.resize(count);
  return true;
}

}  // namespace mml
