// Delimited files: buffered row writer and block-decoding row reader.
#include "engine/delimited_file.h"

#include <stdexcept>

#include "engine/text_views.h"
#include "foundation/encoding.h"

namespace mml {

namespace {

constexpr std::size_t kBufferSize = 65536;
constexpr std::size_t kMaxWritePiece = 16u * 1024 * 1024;

bool needs_quotes(const std::u32string& field, char32_t delimiter) {
  for (char32_t c : field) {
    if (c == delimiter || c == U'\n' || c == U'\r' || c == U'"') return true;
  }
  return false;
}

}  // namespace

DelimitedFileWriter::DelimitedFileWriter(const std::filesystem::path& path, char delimiter,
                                         std::string line_ending, bool write_utf8_bom, bool gbk)
    : file_(platform::FileHandle::create_for_writing(path)),
      delimiter_(delimiter),
      line_ending_(std::move(line_ending)),
      gbk_(gbk) {
  if (!file_.valid()) throw std::runtime_error("cannot create file for writing");
  // Room for one more field past the flush mark, so the buffer keeps its size.
  buffer_.reserve(kBufferSize + 4096);
  if (write_utf8_bom) buffer_ += "\xEF\xBB\xBF";
}

DelimitedFileWriter::~DelimitedFileWriter() {
  if (!file_.valid()) return;
  try {
    flush();
  } catch (...) {
    // A destructor cannot report; callers that care call close().
  }
  file_.close();
}

void DelimitedFileWriter::write_row(const std::vector<std::u32string>& fields) { write_fields(fields, false); }

void DelimitedFileWriter::write_row_trimmed(const std::vector<std::u32string>& fields) {
  write_fields(fields, true);
}

void append_delimited_field(std::string& out, const std::u32string& field, char delimiter) {
  if (needs_quotes(field, static_cast<unsigned char>(delimiter))) {
    out.push_back('"');
    std::size_t from = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
      if (field[i] != U'"') continue;
      append_utf8(out, std::u32string_view(field).substr(from, i + 1 - from));
      out.push_back('"');  // the doubled quote
      from = i + 1;
    }
    append_utf8(out, std::u32string_view(field).substr(from));
    out.push_back('"');
  } else {
    append_utf8(out, field);
  }
}

void DelimitedFileWriter::append_field(const std::u32string& field) {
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

void DelimitedFileWriter::write_encoded(std::string_view bytes) {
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
      throw std::runtime_error("file write failed");
    }
    offset += piece;
  }
  buffer_.clear();
}

void DelimitedFileWriter::close() {
  if (!file_.valid()) return;
  flush();
  if (!file_.close()) throw std::runtime_error("file write failed");
}

DelimitedFileReader::DelimitedFileReader(const std::filesystem::path& path, char32_t delimiter)
    : file_(platform::FileHandle::open_for_reading(path)), delimiter_(delimiter) {
  if (!file_.valid()) throw std::runtime_error("cannot open file for reading");
}

bool DelimitedFileReader::fill_buffer() {
  if (at_end_) return false;
  char block[kBufferSize];
  const std::int64_t got = file_.read(block, sizeof block);
  // A failed read must not pass for the end of the file: the rows after it
  // would be lost without a word.
  if (got < 0) throw std::runtime_error("cannot read file");
  if (got == 0) {
    at_end_ = true;
    return false;
  }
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
  text_ += utf8_to_utf32(std::string_view(pending_.data(), cut));
  pending_.erase(0, cut);
  return true;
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
  text_ = utf8_to_utf32(pending_);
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

bool DelimitedFileReader::read_row(std::vector<std::u32string>& row) {
  row.clear();
  std::u32string field;
  char32_t c;
  if (!next_char(c)) return false;
  for (;;) {
    if (c == delimiter_) {
      row.push_back(std::move(field));
      field.clear();
    } else if (c == U'\r') {
      char32_t next;
      if (peek_char(next) && next == U'\n') ++position_;
      break;
    } else if (c == U'\n') {
      break;
    } else if (c == U'"') {
      char32_t q;
      while (next_char(q)) {
        if (q != U'"') {
          field.push_back(q);
          continue;
        }
        char32_t next;
        if (peek_char(next) && next == U'"') {
          ++position_;
          field.push_back(U'"');
          continue;
        }
        break;
      }
    } else {
      field.push_back(c);
    }
    if (!next_char(c)) break;
  }
  row.push_back(std::move(field));
  return true;
}

}  // namespace mml
