// GB18030 line source: block reading, safe cut points, line splitting and the
// pushback reader's byte count.
#include "engine/line_source.h"

#include "foundation/file_errors.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "foundation/encoding.h"
#include "foundation/time_helpers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mml {

namespace {

constexpr std::size_t kTailRoom = 64 * 1024;

bool is_two_byte_trail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE); }

// Index of the first LF or CR in text[from, n), or n. Lines run to dozens of
// characters, so they are searched four code points at a time.
std::size_t find_line_end(const char32_t* text, std::size_t from, std::size_t n) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi32(U'\n');
  const __m128i cr = _mm_set1_epi32(U'\r');
  for (; n - i >= 4; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const int hits = _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(_mm_cmpeq_epi32(v, lf), _mm_cmpeq_epi32(v, cr))));
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  while (i < n && text[i] != U'\n' && text[i] != U'\r') ++i;
  return i;
}

}  // namespace

std::size_t gb18030_complete_prefix(const char* data, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  // A byte below 0x30 never belongs to a multi-byte sequence, so the decoder
  // is in step right after the last such byte: start the walk there instead
  // of at the front. Walking backwards from the end instead could start on a
  // trail byte and split a character.
  std::size_t i = size;
  while (i > 0 && p[i - 1] >= 0x30) --i;
  while (i < size) {
    const unsigned char b = p[i];
    if (b < 0x80 || !is_gb18030_lead(b)) {
      ++i;  // one byte, or a stray byte the decoder turns into U+FFFD
      continue;
    }
    if (i + 1 >= size) return i;  // a lead byte whose partner is in the next block
    const unsigned char b1 = p[i + 1];
    if (is_two_byte_trail(b1)) {
      i += 2;
      continue;
    }
    if (is_gb18030_digit(b1)) {
      if (i + 2 >= size) return i;
      if (!is_gb18030_lead(p[i + 2])) {
        ++i;
        continue;
      }
      if (i + 3 >= size) return i;
      if (!is_gb18030_digit(p[i + 3])) {
        ++i;
        continue;
      }
      i += 4;
      continue;
    }
    ++i;  // a lead byte followed by no possible trail: decoded as U+FFFD
  }
  return size;
}

Gb18030LineFile::Gb18030LineFile(const std::filesystem::path& path, StopCheck stop)
    : path_(path), file_(platform::FileHandle::open_for_reading(path)), stop_(std::move(stop)) {
  if (!file_.valid()) throw std::runtime_error(file_error_text("cannot open input file", path_, file_.error()));
}

// Most captures are a few KiB: a full block for each would be megabytes
// zeroed, mapped and unmapped per file, and unmapping stalls every thread of
// the process. Blocks start small and grow while the file fills them, each
// as large as all read before it, so from the first MiB on the blocks end
// where full-sized blocks would.
void Gb18030LineFile::grow_block() {
  if (block_size_ >= kBlockSize) return;
  block_size_ = std::min(kBlockSize, static_cast<std::size_t>(bytes_read_));
  if (block_size_ == kBlockSize) {
    // Room for a block plus a usual unread tail up front: growing one block
    // at a time would double the buffers to twice the block size for good.
    pending_.reserve(kBlockSize + kTailRoom);
    buffer_.reserve(kBlockSize + kTailRoom);
  }
}

bool Gb18030LineFile::fill_buffer() {
  if (end_of_file_) return false;
  ask_stop(stop_);
  // Read straight behind the kept-back bytes: no copy of the block.
  const std::size_t kept = pending_.size();
  pending_.resize(kept + block_size_);
  const std::int64_t got = file_.read(pending_.data() + kept, block_size_);
  // Ending the file at a read error would quietly truncate a conversion that
  // then reports success.
  if (got < 0) {
    pending_.resize(kept);
    throw std::runtime_error("cannot read input file");
  }
  if (got == 0) end_of_file_ = true;
  pending_.resize(kept + static_cast<std::size_t>(got));
  bytes_read_ += got;
  if (static_cast<std::size_t>(got) == block_size_) grow_block();

  // LF and CR bytes never occur inside a multi-byte character.
  std::size_t last_end = std::string::npos;
  for (std::size_t i = pending_.size(); i > kept; --i) {
    if (pending_[i - 1] == '\n' || pending_[i - 1] == '\r') {
      last_end = i - 1;
      break;
    }
  }
  if (last_end == std::string::npos) {
    open_line_bytes_ += got;
  } else {
    open_line_bytes_ = static_cast<std::int64_t>(pending_.size() - last_end - 1);
  }
  if (open_line_bytes_ > kMaxLineBytes) {
    throw std::runtime_error("input line longer than 64 MiB in " + path_.string());
  }

  if (pending_.empty()) return false;

  std::size_t cut;
  if (end_of_file_) {
    cut = pending_.size();
  } else {
    const std::size_t lf = pending_.rfind('\n');
    cut = lf != std::string::npos ? lf + 1 : gb18030_complete_prefix(pending_.data(), pending_.size());
  }
  if (cut > 0) {
    decode_gb18030_run(pending_.data(), cut, buffer_);  // no temporary: a block decodes to 4 MiB
    pending_.erase(0, cut);
  }
  return !buffer_.empty();
}

bool Gb18030LineFile::read_line(std::u32string& line) {
  for (;;) {
    const std::size_t p = read_position_;
    const std::size_t n = buffer_.size();
    // Resume where the last search stopped, so a line that spans many blocks
    // is scanned once rather than once per block.
    const std::size_t i = find_line_end(buffer_.data(), std::max(p, scanned_), n);
    if (i < n && buffer_[i] == U'\n') {
      line.assign(buffer_, p, i + 1 - p);
      read_position_ = i + 1;
      scanned_ = 0;
      return true;
    }
    if (i < n && i + 1 < n) {  // a CR with its follower already buffered
      line.assign(buffer_, p, i + 1 - p);  // sized once: the CR becomes the LF
      line.back() = U'\n';
      read_position_ = buffer_[i + 1] == U'\n' ? i + 2 : i + 1;
      scanned_ = 0;
      return true;
    }
    if (end_of_file_) {
      if (p >= n) return false;
      line.assign(buffer_, p, n - p);
      if (!line.empty() && line.back() == U'\r') line.back() = U'\n';
      read_position_ = n;
      return true;
    }
    buffer_.erase(0, p);
    read_position_ = 0;
    scanned_ = i - p;  // a trailing CR is looked at again once its follower is in
    if (on_long_line_ && buffer_.size() >= long_line_chars_) on_long_line_();
    const std::size_t before = buffer_.size();
    // Bytes still held back (the start of a character the last read did not
    // complete) mean the file has not been read to its end: the next read
    // returns more, or nothing and then decodes them as they are.
    if (!fill_buffer() && buffer_.size() == before && pending_.empty()) end_of_file_ = true;
  }
}

PushbackLineReader::PushbackLineReader(ILineSource* source, bool count_bytes,
                                       std::function<void(std::int64_t)> progress, StopCheck stop)
    : source_(source), count_bytes_(count_bytes), progress_(std::move(progress)), stop_(std::move(stop)) {
  // A walk that starts after the stop reads no line.
  ask_stop(stop_);
}

bool PushbackLineReader::next_line(std::u32string& line) {
  if (pushback_.empty()) {
    if (!source_->read_line(line)) {
      notify_progress(true);
      return false;
    }
  } else {
    line = std::move(pushback_.back());
    pushback_.pop_back();
  }
  if (count_bytes_) {
    bytes_read_ += static_cast<std::int64_t>(gb18030_byte_length(line));
    notify_progress(false);
  }
  // A stop drops the whole line just read: nothing of it was handed out.
  line_stop_.row(line.size());
  return true;
}

void PushbackLineReader::unread_line(const std::u32string& line) {
  pushback_.push_back(line);
  if (count_bytes_) {
    bytes_read_ -= static_cast<std::int64_t>(gb18030_byte_length(line));
    if (bytes_read_ < 0) bytes_read_ = 0;
  }
}

void PushbackLineReader::notify_progress(bool force) {
  if (!progress_) return;
  const std::int64_t now = steady_now_ns();
  if (!force && bytes_read_ - bytes_at_last_report_ < 0x100000 &&
      now - time_of_last_report_ < 200000000) {
    return;
  }
  bytes_at_last_report_ = bytes_read_;
  time_of_last_report_ = now;
  progress_(bytes_read_);
}

}  // namespace mml
