// Batched reading of a staged TSV file on its own thread (see staged_row_reader.h).
#include "writers/prefetching_row_reader.h"

#include "engine/delimited_file.h"
#include "foundation/encoding.h"

namespace mml {
namespace {

constexpr std::size_t kBatchRows = 2048;
constexpr int kBatches = 3;

}  // namespace

PrefetchingRowReader::PrefetchingRowReader(const std::filesystem::path& tsv, bool utf8)
    : reader_(std::make_unique<DelimitedFileReader>(tsv, U'\t')), utf8_(utf8) {
  for (int i = 0; i < kBatches; ++i) {
    auto batch = std::make_unique<Batch>();
    batch->rows.resize(kBatchRows);
    if (utf8_) batch->utf8_rows.resize(kBatchRows);
    free_.push_back(std::move(batch));
  }
  thread_ = std::thread([this] { run(); });
}

PrefetchingRowReader::~PrefetchingRowReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PrefetchingRowReader::run() {
  try {
    for (;;) {
      std::unique_ptr<Batch> batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
        if (stop_) return;
        batch = std::move(free_.front());
        free_.pop_front();
      }
      batch->count = 0;
      batch->last = false;
      while (batch->count < batch->rows.size() && reader_->read_row(batch->rows[batch->count])) {
        if (utf8_) {
          const std::vector<std::u32string>& row = batch->rows[batch->count];
          std::vector<std::string>& encoded = batch->utf8_rows[batch->count];
          encoded.resize(row.size());
          for (std::size_t j = 0; j < row.size(); ++j) encoded[j] = utf32_to_utf8(row[j]);
        }
        ++batch->count;
      }
      batch->last = batch->count < batch->rows.size();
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
