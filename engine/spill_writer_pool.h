// The open spill files of one file parse, bounded whatever its number of
// reports.
//
// Every report accumulator of a capture writes its own spill file, and a
// capture can hold thousands of distinct reports. Keeping each file open until
// the capture ends would need one descriptor per report and stop at the
// system's open-file limit, so the pool keeps only a few writers open: when it
// needs room it closes the one used least recently (its buffer flushed, so the
// bytes are those of one writer kept open) and reopens that file to append at
// its next row. Beyond its first writer, a pool takes room from a budget that
// every pool of the process shares, sized from the open-file limit, so files
// parsed at once stay bounded together.
//
// Each error of a spill file (create, reopen, write, close) names the spill
// file and then the capture being parsed, since the spill file alone is a
// temporary name the user never chose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/delimited_file.h"

namespace mml {

// One spill file as its accumulator knows it: where it is, whether it was
// created yet, and which writer of the pool holds it open (-1: none).
struct SpillFile {
  std::filesystem::path path;
  bool created = false;
  int slot = -1;
};

class SpillWriterPool {
 public:
  // capture: the file being parsed, named in errors.
  explicit SpillWriterPool(std::filesystem::path capture);
  // Closes what is still open without reporting (an error is leaving the
  // parse already); gives its room back to the shared budget.
  ~SpillWriterPool();

  SpillWriterPool(const SpillWriterPool&) = delete;
  SpillWriterPool& operator=(const SpillWriterPool&) = delete;

  // Write to the file, opening it first when needed: created on its first
  // write, reopened to append afterwards. A SpillFile given to the pool must
  // stay where it is until closed or until the pool is gone.
  void write_row(SpillFile& file, const std::vector<std::u32string>& row);
  void write_encoded(SpillFile& file, std::string_view bytes);
  // Flushes and closes the file if open, reporting a failed write; it is not
  // reopened unless written again.
  void close(SpillFile& file);

  // Writers open now and the most this pool may hold open.
  std::size_t open_count() const;
  std::size_t max_open() const { return max_open_; }

 private:
  struct Slot {
    SpillFile* owner = nullptr;
    std::unique_ptr<DelimitedFileWriter> writer;
    std::uint64_t last_use = 0;
  };

  DelimitedFileWriter& writer_of(SpillFile& file) {
    if (file.slot < 0) return open(file);
    Slot& slot = slots_[static_cast<std::size_t>(file.slot)];
    slot.last_use = ++clock_;
    return *slot.writer;
  }
  DelimitedFileWriter& open(SpillFile& file);
  void close_writer(SpillFile& file);
  std::size_t free_slot();
  bool borrow_room();
  [[noreturn]] void rethrow_naming_capture(const std::exception& error) const;

  std::filesystem::path capture_;
  std::vector<Slot> slots_;
  std::size_t max_open_;
  std::int64_t shared_budget_;  // the process's writers beyond each pool's first
  std::size_t borrowed_ = 0;  // slots taken from the shared budget
  std::uint64_t clock_ = 0;
};

}  // namespace mml
