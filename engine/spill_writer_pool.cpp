// The open spill files of one file parse (see spill_writer_pool.h).
#include "engine/spill_writer_pool.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "platform/file_io.h"

namespace mml {

namespace {

// Enough for the reports a capture usually interleaves, so that ordinary
// captures never close a spill file before their end.
constexpr std::size_t kMaxOpenPerPool = 32;
// The shared budget: a quarter of the open-file limit, leaving the rest to the
// inputs, the outputs, the pools' own first writers and everything else, and
// never more than the pools of a busy conversion can use.
constexpr std::int64_t kLimitShare = 4;
constexpr std::int64_t kMaxSharedBudget = 512;

// Writers open beyond each pool's first, over every pool of the process.
std::atomic<std::int64_t> g_borrowed{0};

// Read at each pool's start, so a limit changed since (a test's child
// process, raise_open_file_limit) counts.
std::int64_t shared_budget() {
  const std::optional<std::int64_t> limit = platform::open_file_limit();
  return limit ? std::min(*limit / kLimitShare, kMaxSharedBudget) : kMaxSharedBudget;
}

}  // namespace

SpillWriterPool::SpillWriterPool(std::filesystem::path capture)
    : capture_(std::move(capture)), max_open_(kMaxOpenPerPool), shared_budget_(shared_budget()) {
  slots_.reserve(max_open_);
}

SpillWriterPool::~SpillWriterPool() { g_borrowed.fetch_sub(static_cast<std::int64_t>(borrowed_)); }

void SpillWriterPool::write_row(SpillFile& file, const std::vector<std::u32string>& row) {
  try {
    writer_of(file).write_row(row);
  } catch (const std::runtime_error& error) {
    rethrow_naming_capture(error);
  }
}

void SpillWriterPool::write_encoded(SpillFile& file, std::string_view bytes) {
  try {
    writer_of(file).write_encoded(bytes);
  } catch (const std::runtime_error& error) {
    rethrow_naming_capture(error);
  }
}

void SpillWriterPool::close(SpillFile& file) {
  try {
    close_writer(file);
  } catch (const std::runtime_error& error) {
    rethrow_naming_capture(error);
  }
}

void SpillWriterPool::close_writer(SpillFile& file) {
  if (file.slot < 0) return;
  Slot& slot = slots_[static_cast<std::size_t>(file.slot)];
  const std::unique_ptr<DelimitedFileWriter> writer = std::move(slot.writer);
  slot.owner = nullptr;
  file.slot = -1;
  writer->close();
}

std::size_t SpillWriterPool::open_count() const {
  return static_cast<std::size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.owner != nullptr; }));
}

DelimitedFileWriter& SpillWriterPool::open(SpillFile& file) {
  const std::size_t index = free_slot();
  Slot& slot = slots_[index];
  if (file.created) {
    slot.writer = std::make_unique<DelimitedFileWriter>(DelimitedFileWriter::AppendTo{}, file.path, '\t', "\n", false);
  } else {
    slot.writer = std::make_unique<DelimitedFileWriter>(file.path, '\t', "\n", false, false);
    file.created = true;
  }
  slot.owner = &file;
  slot.last_use = ++clock_;
  file.slot = static_cast<int>(index);
  return *slot.writer;
}

// A slot without a writer: a free one, a new one while there is room, or the
// least recently used one, closed first.
std::size_t SpillWriterPool::free_slot() {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].owner == nullptr) return i;
  }
  if (slots_.size() < max_open_ && (slots_.empty() || borrow_room())) {
    slots_.emplace_back();
    return slots_.size() - 1;
  }
  std::size_t oldest = 0;
  for (std::size_t i = 1; i < slots_.size(); ++i) {
    if (slots_[i].last_use < slots_[oldest].last_use) oldest = i;
  }
  close_writer(*slots_[oldest].owner);
  return oldest;
}

bool SpillWriterPool::borrow_room() {
  std::int64_t used = g_borrowed.load();
  while (used < shared_budget_) {
    if (g_borrowed.compare_exchange_weak(used, used + 1)) {
      ++borrowed_;
      return true;
    }
  }
  return false;
}

void SpillWriterPool::rethrow_naming_capture(const std::exception& error) const {
  throw std::runtime_error(error_text(error) + " (capture: " + path_for_message(capture_) + ")");
}

}  // namespace mml
