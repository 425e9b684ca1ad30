// PrefetchingRowReader: reads one staged TSV file on a thread of its own (a small
// one on the caller's, as its rows are asked for) and hands
// its rows on in batches, so that decoding the file overlaps the work done
// with each row (worksheet XML, shared-string lookups). A few batches are in
// flight at most, each of at most a few thousand rows and a share of a byte
// budget: what the rows in flight hold stays within the budget and one row,
// whatever the size of the file or the length of its rows.
//
// The reading thread asks the run's stop check between rows and every MiB or
// so inside a long row, and ends there too once the reader is destroyed, so
// a stop or an early end never waits for the rest of a row or a batch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/stop_check.h"

namespace mml {

class DelimitedFileReader;

class PrefetchingRowReader {
 public:
  // What the rows in flight may hold at once unless told otherwise.
  static constexpr std::size_t kDefaultByteBudget = std::size_t{32} << 20;
  // Files up to this size are read on the caller's thread, without a thread
  // of their own.
  static constexpr std::size_t kInlineFileBytes = std::size_t{64} << 10;

  // Opens the file on the calling thread ("cannot open file for reading").
  // With utf8 set the reading thread also encodes every field as UTF-8, for
  // next_utf8(). What `stop` throws on the reading thread is rethrown by the
  // next call for a row; it must accept calls from another thread.
  explicit PrefetchingRowReader(const std::filesystem::path& tsv, bool utf8 = false, StopCheck stop = StopCheck(),
                                std::size_t byte_budget = kDefaultByteBudget);
  ~PrefetchingRowReader();

  PrefetchingRowReader(const PrefetchingRowReader&) = delete;
  PrefetchingRowReader& operator=(const PrefetchingRowReader&) = delete;

  // The next row, valid until the following call; null at the end of the
  // file. Rethrows a failure of the reading thread.
  const std::vector<std::u32string>* next();
  // The same row as UTF-8 fields (only when opened with utf8).
  const std::vector<std::string>* next_utf8();

  // The most bytes the rows of every batch held at once so far (their
  // strings' storage, kept for reuse, included).
  std::size_t peak_held_bytes() const { return peak_held_.load(); }

 private:
  struct Batch {
    std::vector<std::vector<std::u32string>> rows;
    std::vector<std::vector<std::string>> utf8_rows;
    std::vector<std::size_t> row_bytes;  // what each slot holds now
    std::size_t used_slots = 0;          // slots past these hold nothing
    std::size_t count = 0;
    bool last = false;
  };

  void run();
  void fill(Batch& batch, RowStopCheck& stop_check);
  void release(Batch& batch, std::size_t slot);
  bool read_into(Batch& batch, std::size_t slot, std::size_t& units);
  void encode_utf8(const std::u32string& field, std::string& out);
  void hold(std::size_t bytes_before, std::size_t bytes_after);
  bool advance();

  std::unique_ptr<DelimitedFileReader> reader_;
  bool utf8_;
  StopCheck stop_check_;
  StopCheck within_row_;  // the run's check, and the end of this reader
  std::size_t batch_budget_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> full_;
  std::deque<std::unique_ptr<Batch>> free_;
  std::unique_ptr<Batch> current_;
  std::size_t position_ = 0;
  std::atomic<bool> stop_{false};
  bool ended_ = false;
  std::exception_ptr error_;
  std::size_t held_ = 0;  // the reading thread's own count
  std::atomic<std::size_t> peak_held_{0};
  bool read_inline_ = false;  // a small file, read by the caller's thread
  std::optional<RowStopCheck> inline_stop_check_;
  std::thread thread_;
};

}  // namespace mml
