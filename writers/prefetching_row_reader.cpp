// Batched reading of a staged TSV file on its own thread (see prefetching_row_reader.h).
#include "writers/prefetching_row_reader.h"

#include <algorithm>

#include "engine/delimited_file.h"
#include "foundation/encoding.h"

namespace mml {
namespace {

constexpr std::size_t kBatchRows = 2048;
constexpr std::size_t kBatches = 3;
// A field whose storage passes its text by a quarter and this many
// characters (grown by doubling, or reused from a far longer row) gives the
// rest back: what a batch counts is what it holds.
constexpr std::size_t kSpareChars = 1024;

template <class Text>
std::size_t held_by(const std::vector<Text>& row) {
  std::size_t bytes = row.capacity() * sizeof(Text);
  for (const Text& field : row) bytes += field.capacity() * sizeof(typename Text::value_type);
  return bytes;
}

}  // namespace

PrefetchingRowReader::PrefetchingRowReader(const std::filesystem::path& tsv, bool utf8, StopCheck stop,
                                           std::size_t byte_budget)
    : utf8_(utf8), stop_check_(std::move(stop)), batch_budget_(std::max<std::size_t>(1, byte_budget / kBatches)) {
  // Inside a long row the reader asks this check every MiB or so, which ends
  // the row at once when the run is stopped or this reader destroyed.
  within_row_ = [this] {
    if (stop_) throw Stopped("row reader closed");
    ask_stop(stop_check_);
  };
  reader_ = std::make_unique<DelimitedFileReader>(tsv, U'\t', Utf8Decoding::lenient, within_row_);
  // A small file is read on the calling thread as its rows are asked for: a
  // database of thousands of small tables would otherwise start a thread for
  // each, and the switches between them cost more than the reading.
  std::error_code ec;
  const auto size = std::filesystem::file_size(tsv, ec);
  read_inline_ = !ec && size <= kInlineFileBytes;
  for (std::size_t i = 0; i < (read_inline_ ? 1 : kBatches); ++i) free_.push_back(std::make_unique<Batch>());
  if (read_inline_) {
    inline_stop_check_.emplace(stop_check_);
  } else {
    thread_ = std::thread([this] { run(); });
  }
}

PrefetchingRowReader::~PrefetchingRowReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PrefetchingRowReader::run() {
  try {
    RowStopCheck stop_check(stop_check_);
    for (;;) {
      std::unique_ptr<Batch> batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
        if (stop_) return;
        batch = std::move(free_.front());
        free_.pop_front();
      }
      fill(*batch, stop_check);
      if (stop_) return;
      const bool last = batch->last;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        full_.push_back(std::move(batch));
      }
      changed_.notify_all();
      if (last) return;
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = std::current_exception();
    }
    changed_.notify_all();
  }
}

// Rows until the batch has its rows or its share of the budget, at least one.
void PrefetchingRowReader::fill(Batch& batch, RowStopCheck& stop_check) {
  // A row as large as the batch's share ended the last fill; it would stay
  // beside this fill's rows until its slot is reached again.
  for (std::size_t i = 0; i < batch.used_slots; ++i) {
    if (batch.row_bytes[i] >= batch_budget_) release(batch, i);
  }
  batch.count = 0;
  batch.last = false;
  std::size_t filled = 0;
  while (batch.count < kBatchRows && (batch.count == 0 || filled < batch_budget_)) {
    if (stop_) return;
    std::size_t units = 0;
    if (!read_into(batch, batch.count, units)) {
      batch.last = true;
      break;
    }
    filled += batch.row_bytes[batch.count];
    ++batch.count;
    stop_check.row(units);
  }
  // Slots past this fill's rows keep what earlier fills left in them.
  for (std::size_t i = batch.count; i < batch.used_slots; ++i) release(batch, i);
  batch.used_slots = batch.count;
}

void PrefetchingRowReader::release(Batch& batch, std::size_t slot) {
  if (batch.row_bytes[slot] == 0) return;
  std::vector<std::u32string>().swap(batch.rows[slot]);
  if (utf8_) std::vector<std::string>().swap(batch.utf8_rows[slot]);
  hold(batch.row_bytes[slot], 0);
  batch.row_bytes[slot] = 0;
}

bool PrefetchingRowReader::read_into(Batch& batch, std::size_t slot, std::size_t& units) {
  // Slots are made as rows come, so a small file's reader holds no more.
  if (slot >= batch.rows.size()) {
    batch.rows.resize(slot + 1);
    if (utf8_) batch.utf8_rows.resize(slot + 1);
    batch.row_bytes.resize(slot + 1);
  }
  std::vector<std::u32string>& row = batch.rows[slot];
  const bool read = reader_->read_row(row);
  for (std::u32string& field : row) {
    units += field.size();
    if (field.capacity() > field.size() + field.size() / 4 + kSpareChars) field.shrink_to_fit();
  }
  std::size_t bytes = held_by(row);
  if (utf8_) {
    std::vector<std::string>& encoded = batch.utf8_rows[slot];
    encoded.resize(row.size());
    for (std::size_t j = 0; j < row.size(); ++j) encode_utf8(row[j], encoded[j]);
    bytes += held_by(encoded);
  }
  hold(batch.row_bytes[slot], bytes);
  batch.row_bytes[slot] = bytes;
  batch.used_slots = std::max(batch.used_slots, slot + 1);
  return read;
}

// A long field is encoded in pieces with the check asked between them, to
// the same bytes as whole.
void PrefetchingRowReader::encode_utf8(const std::u32string& field, std::string& out) {
  if (field.size() <= RowStopCheck::kUnitsPerCheck) {
    out = utf32_to_utf8(field);
    return;
  }
  std::string text;
  for (std::size_t from = 0; from < field.size(); from += RowStopCheck::kUnitsPerCheck) {
    within_row_();
    text += utf32_to_utf8(std::u32string_view(field).substr(from, RowStopCheck::kUnitsPerCheck));
  }
  text.shrink_to_fit();
  out = std::move(text);
}

void PrefetchingRowReader::hold(std::size_t bytes_before, std::size_t bytes_after) {
  held_ = held_ - bytes_before + bytes_after;
  if (held_ > peak_held_.load(std::memory_order_relaxed)) peak_held_.store(held_, std::memory_order_relaxed);
}

const std::vector<std::u32string>* PrefetchingRowReader::next() {
  return advance() ? &current_->rows[position_ - 1] : nullptr;
}

const std::vector<std::string>* PrefetchingRowReader::next_utf8() {
  return advance() ? &current_->utf8_rows[position_ - 1] : nullptr;
}

bool PrefetchingRowReader::advance() {
  for (;;) {
    if (current_ && position_ < current_->count) {
      ++position_;
      return true;
    }
    if (ended_) return false;
    if (read_inline_) {
      if (current_ && current_->last) {
        ended_ = true;
        return false;
      }
      if (!current_) {
        current_ = std::move(free_.front());
        free_.pop_front();
      }
      fill(*current_, *inline_stop_check_);
      position_ = 0;
      continue;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_) {
      if (current_->last) {
        ended_ = true;
        return false;
      }
      free_.push_back(std::move(current_));
      changed_.notify_all();
    }
    changed_.wait(lock, [this] { return !full_.empty() || error_; });
    if (full_.empty()) std::rethrow_exception(error_);
    current_ = std::move(full_.front());
    full_.pop_front();
    position_ = 0;
  }
}

}  // namespace mml
