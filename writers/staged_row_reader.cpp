// Batched reading of a staged TSV file on its own thread (see staged_row_reader.h).
#include "writers/staged_row_reader.h"

#include "engine/delimited_file.h"

namespace mml {
namespace {

// Reads a delimited file on a background thread and hands its rows to a consumer in file order. A
// fixed set of batches circulates: run() takes one from free_, fills it and queues it on full_,
// and next() serves its rows and then gives it back. One mutex guards both queues, the stop flag
// and the error, and one condition variable wakes either side. A slow consumer makes the reader
// wait for a free batch.
constexpr std::size_t kBatchRows = 2048;
constexpr int kBatches = 3;

}  // namespace

StagedRowReader::StagedRowReader(const std::filesystem::path& tsv)
    : reader_(std::make_unique<DelimitedFileReader>(tsv, U'\t')) {
  for (int i = 0; i < kBatches; ++i) {
    auto batch = std::make_unique<Batch>();
    batch->rows.resize(kBatchRows);
    free_.push_back(std::move(batch));
  }
  // Started last, because run() takes from free_ at once.
  thread_ = std::thread([this] { run(); });
}

StagedRowReader::~StagedRowReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // The flag is looked at only between batches, so the join may wait while up to 2,048 rows are
  // read.
  thread_.join();
}

void StagedRowReader::run() {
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
      while (batch->count < batch->rows.size() && reader_->read_row(batch->rows[batch->count])) ++batch->count;
      // A short batch marks the end of the file. With exactly 4,096 rows, two full batches are
      // followed by a third with count 0 and last set.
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
      // The batch being filled is dropped; batches already queued in full_ are still served.
      error_ = std::current_exception();
    }
    changed_.notify_all();
  }
}

const std::vector<std::u32string>* StagedRowReader::next() {
  for (;;) {
    // The pointer leads into the current batch, whose rows are refilled once it is recycled, so a
    // row is to be used before the next call.
    if (current_ && position_ < current_->count) return &current_->rows[position_++];
    if (ended_) return nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_) {
      if (current_->last) {
        ended_ = true;
        return nullptr;
      }
      free_.push_back(std::move(current_));
      changed_.notify_all();
    }
    changed_.wait(lock, [this] { return !full_.empty() || error_; });
    // An error is rethrown only after the queued batches have been served.
    if (full_.empty()) std::rethrow_exception(error_);
    current_ = std::move(full_.front());
    full_.pop_front();
    position_ = 0;
  }
}

}  // namespace mml
