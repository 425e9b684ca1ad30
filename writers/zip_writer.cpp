// The forward-only zip container (see zip_writer.h).
#include "writers/zip_writer.h"

#include "foundation/file_errors.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/deflate.h"
#include "platform/local_time.h"

namespace mml {
namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint64_t kZip64Threshold = 0xFFFFFFFEull;
constexpr std::size_t kMaxWriteSlice = 16u * 1024 * 1024;
// Streamed data is compressed in blocks of this size; a few blocks in flight
// bound the memory of an entry whatever its size.
constexpr std::size_t kStreamBlock = 1u << 20;
constexpr int kMaxCompressThreads = 4;
// How far back deflate may refer: the part of a block that primes the next.
constexpr std::size_t kDeflateWindow = 32u * 1024;

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

DosTime dos_now() {
  std::tm local{};
  DosTime t;
  // MS-DOS dates begin in 1980; a clock that cannot be read or lies before
  // that gives the zero time of 1980-01-01.
  if (!platform::local_breakdown(static_cast<std::int64_t>(std::time(nullptr)), local) || local.tm_year < 80) {
    t.date = 1 * 32 + 1;
    return t;
  }
  t.time = static_cast<std::uint16_t>(local.tm_hour * 2048 + local.tm_min * 32 + local.tm_sec / 2);
  t.date = static_cast<std::uint16_t>((local.tm_year + 1900 - 1980) * 512 + (local.tm_mon + 1) * 32 + local.tm_mday);
  return t;
}

}  // namespace

void put_le16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put_le32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_le64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Deflates the open streamed entry in blocks on a few threads. Each block is
// a deflate stream of its own, primed with the 32 KiB before it and ended
// with a sync flush, so the blocks joined in order form the entry's one
// deflate stream; the last block, compressed when the entry ends, finishes
// it. The output depends only on the data, never on the number of threads or
// their timing. Finished blocks are written in order by the caller's thread,
// the only one that writes to the file.
class ZipWriter::BlockCompressor {
 public:
  BlockCompressor(ZipWriter& owner, int level) : owner_(owner), level_(level) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    worker_limit_ = static_cast<std::size_t>(std::clamp(cores - 1, 1, kMaxCompressThreads));
    pending_.reserve(kStreamBlock);
  }

  ~BlockCompressor() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  void append(std::string_view data) {
    while (!data.empty()) {
      const std::size_t take = std::min(data.size(), kStreamBlock - pending_.size());
      pending_.append(data.data(), take);
      data.remove_prefix(take);
      if (pending_.size() == kStreamBlock) submit();
    }
  }

  // Writes every block, then the last one, which ends the stream. Returns the
  // compressed size; rethrows the first error of a block.
  std::uint64_t finish() {
    while (!in_flight_.empty()) write_front(true);
    std::string out;
    platform::RawDeflater deflater(level_);
    if (!dictionary_.empty()) deflater.set_dictionary(dictionary_.data(), dictionary_.size());
    deflater.compress(pending_.data(), pending_.size(), out, true);
    emit(out);
    return compressed_;
  }

 private:
  struct Block {
    std::string input;
    std::string dictionary;
    std::string output;
    std::exception_ptr error;
    bool done = false;
  };

  void submit() {
    auto block = std::make_unique<Block>();
    block->input = std::move(pending_);
    block->dictionary = std::move(dictionary_);
    const std::size_t keep = std::min(block->input.size(), kDeflateWindow);
    dictionary_.assign(block->input, block->input.size() - keep, keep);
    pending_ = std::string();
    pending_.reserve(kStreamBlock);
    while (in_flight_.size() >= worker_limit_ + 2) write_front(true);
    Block* queued = block.get();
    in_flight_.push_back(std::move(block));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      todo_.push_back(queued);
      if (workers_.size() < worker_limit_) {
        try {
          workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          if (workers_.empty()) throw;  // no thread would ever take the block
        }
      }
    }
    work_.notify_one();
    while (!in_flight_.empty() && write_front(false)) {
    }
  }

  // Writes the oldest block when it is done (waiting for it when asked);
  // false when it is not done yet.
  bool write_front(bool wait) {
    Block* front = in_flight_.front().get();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!front->done) {
        if (!wait) return false;
        done_.wait(lock, [front] { return front->done; });
      }
    }
    const std::unique_ptr<Block> block = std::move(in_flight_.front());
    in_flight_.pop_front();
    if (block->error) std::rethrow_exception(block->error);
    emit(block->output);
    return true;
  }

  void emit(const std::string& out) {
    if (out.empty()) return;
    owner_.write_bytes(out.data(), out.size());
    compressed_ += out.size();
  }

  void work() {
    for (;;) {
      Block* block = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return stop_ || !todo_.empty(); });
        if (stop_) return;
        block = todo_.front();
        todo_.pop_front();
      }
      try {
        platform::RawDeflater deflater(level_);
        if (!block->dictionary.empty()) deflater.set_dictionary(block->dictionary.data(), block->dictionary.size());
        deflater.compress_and_sync(block->input.data(), block->input.size(), block->output);
      } catch (...) {
        block->error = std::current_exception();
      }
      std::string().swap(block->input);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        block->done = true;
      }
      done_.notify_all();
    }
  }

  ZipWriter& owner_;
  const int level_;
  std::size_t worker_limit_ = 1;
  std::string pending_;
  std::string dictionary_;                     // the last 32 KiB handed on
  std::deque<std::unique_ptr<Block>> in_flight_;  // in entry order; the caller's thread only
  std::deque<Block*> todo_;                    // not yet taken by a worker
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  bool stop_ = false;
  std::uint64_t compressed_ = 0;
  std::vector<std::thread> workers_;
};

ZipWriter::ZipWriter(const std::filesystem::path& file, int level)
    : file_(platform::FileHandle::create_for_writing(file)), path_(file), level_(level) {
  if (!file_.valid()) throw std::runtime_error(file_error_text("cannot create zip output", path_, file_.error()));
  // The workbook is flushed before it takes its name: its writeback starts
  // as it is written, so that flush waits only for its last few MiB.
  file_.start_writeback_as_written();
}

ZipWriter::~ZipWriter() {
  // The handle then closes itself, without the flush of finish().
  compressor_.reset();
}

void ZipWriter::write_bytes(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    const std::size_t slice = std::min(left, kMaxWriteSlice);
    if (!file_.write_all(p, slice)) throw std::runtime_error(file_error_text("zip write failed", path_, file_.error()));
    p += slice;
    left -= slice;
  }
  bytes_written_ += size;
}

void ZipWriter::write_local_header(const ZipEntry& entry, bool streamed) {
  const DosTime now = dos_now();
  std::string h;
  h.reserve(30 + entry.name.size() + 20);
  put_le32(h, kLocalHeaderSig);
  put_le16(h, streamed ? 45 : 20);
  put_le16(h, streamed ? 0x0008 : 0);
  put_le16(h, level_ != 0 ? 8 : 0);
  put_le16(h, now.time);
  put_le16(h, now.date);
  put_le32(h, streamed ? 0 : entry.crc);
  put_le32(h, streamed ? 0xFFFFFFFFu : static_cast<std::uint32_t>(entry.compressed_size));
  put_le32(h, streamed ? 0xFFFFFFFFu : static_cast<std::uint32_t>(entry.uncompressed_size));
  put_le16(h, static_cast<std::uint16_t>(entry.name.size()));
  put_le16(h, streamed ? 20 : 0);
  h += entry.name;
  if (streamed) {
    put_le16(h, 0x0001);
    put_le16(h, 16);
    put_le64(h, 0);
    put_le64(h, 0);
  }
  write_bytes(h.data(), h.size());
}

void ZipWriter::write_central_header(const ZipEntry& entry) {
  const bool zip64 = entry.uncompressed_size > kZip64Threshold || entry.compressed_size > kZip64Threshold ||
                     entry.local_header_offset > kZip64Threshold;
  const DosTime now = dos_now();
  std::string h;
  h.reserve(46 + entry.name.size() + 28);
  put_le32(h, kCentralHeaderSig);
  put_le16(h, 45);
  put_le16(h, (zip64 || entry.has_descriptor) ? 45 : 20);
  put_le16(h, entry.has_descriptor ? 0x0008 : 0);
  put_le16(h, level_ != 0 ? 8 : 0);
  put_le16(h, now.time);
  put_le16(h, now.date);
  put_le32(h, entry.crc);
  put_le32(h, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(entry.compressed_size));
  put_le32(h, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(entry.uncompressed_size));
  put_le16(h, static_cast<std::uint16_t>(entry.name.size()));
  put_le16(h, zip64 ? 28 : 0);
  put_le16(h, 0);  // comment length
  put_le16(h, 0);  // disk number start
  put_le16(h, 0);  // internal attributes
  put_le32(h, 0);  // external attributes
  put_le32(h, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(entry.local_header_offset));
  h += entry.name;
  if (zip64) {
    put_le16(h, 0x0001);
    put_le16(h, 24);
    put_le64(h, entry.uncompressed_size);
    put_le64(h, entry.compressed_size);
    put_le64(h, entry.local_header_offset);
  }
  write_bytes(h.data(), h.size());
}

void ZipWriter::begin_entry(const std::string& name) {
  if (entry_open_) throw std::runtime_error("nested zip entry");
  entry_open_ = true;
  current_ = ZipEntry{};
  current_.name = name;
  current_.local_header_offset = bytes_written_;
  current_.has_descriptor = true;
  write_local_header(current_, true);
  if (level_ != 0) compressor_ = std::make_unique<BlockCompressor>(*this, level_);
}

void ZipWriter::write(std::string_view data) {
  if (!entry_open_) throw std::runtime_error("no open zip entry");
  current_.crc = platform::crc32_update(current_.crc, data.data(), data.size());
  current_.uncompressed_size += data.size();
  if (data.empty()) return;
  if (level_ == 0) {
    write_bytes(data.data(), data.size());
    current_.compressed_size += data.size();
  } else {
    compressor_->append(data);
  }
}

void ZipWriter::end_entry() {
  if (!entry_open_) throw std::runtime_error("no open zip entry");
  if (compressor_) {
    // Keep the compressor until it has finished: its destructor must not
    // join a thread that is still writing when finish() throws.
    current_.compressed_size = compressor_->finish();
    compressor_.reset();
  }
  std::string d;
  put_le32(d, kDescriptorSig);
  put_le32(d, current_.crc);
  put_le64(d, current_.compressed_size);
  put_le64(d, current_.uncompressed_size);
  write_bytes(d.data(), d.size());
  entries_.push_back(std::move(current_));
  current_ = ZipEntry{};
  entry_open_ = false;
}

void ZipWriter::add_entry(const std::string& name, const std::string& data) {
  if (entry_open_) throw std::runtime_error("zip entry still open");
  // The whole-buffer local header holds 32-bit sizes and no ZIP64 extra.
  if (data.size() > kZip64Threshold) throw std::runtime_error("zip entry too large for a whole buffer");
  ZipEntry entry;
  entry.name = name;
  entry.crc = platform::crc32_update(0, data.data(), data.size());
  entry.uncompressed_size = data.size();
  std::string compressed;
  const std::string* payload = &data;
  if (level_ != 0) {
    platform::RawDeflater deflater(level_);
    deflater.compress(data.data(), data.size(), compressed, true);
    payload = &compressed;
  }
  if (payload->size() > kZip64Threshold) throw std::runtime_error("zip entry too large for a whole buffer");
  entry.compressed_size = payload->size();
  entry.local_header_offset = bytes_written_;
  entry.has_descriptor = false;
  write_local_header(entry, false);
  write_bytes(payload->data(), payload->size());
  entries_.push_back(std::move(entry));
}

void ZipWriter::finish() {
  if (finished_) throw std::runtime_error("zip already finished");
  if (entry_open_) end_entry();
  const std::uint64_t cd_offset = bytes_written_;
  for (const ZipEntry& entry : entries_) write_central_header(entry);
  const std::uint64_t cd_size = bytes_written_ - cd_offset;
  const std::uint64_t count = entries_.size();
  const bool zip64 = count > 0xFFFE || cd_offset > kZip64Threshold || cd_size > kZip64Threshold;
  std::string tail;
  if (zip64) {
    const std::uint64_t zip64_end_offset = bytes_written_;
    put_le32(tail, kZip64EndSig);
    put_le64(tail, 44);
    put_le16(tail, 45);
    put_le16(tail, 45);
    put_le32(tail, 0);
    put_le32(tail, 0);
    put_le64(tail, count);
    put_le64(tail, count);
    put_le64(tail, cd_size);
    put_le64(tail, cd_offset);
    put_le32(tail, kZip64LocatorSig);
    put_le32(tail, 0);
    put_le64(tail, zip64_end_offset);
    put_le32(tail, 1);
  }
  const std::uint16_t count16 = count >= 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(count);
  put_le32(tail, kEndSig);
  put_le16(tail, 0);
  put_le16(tail, 0);
  put_le16(tail, count16);
  put_le16(tail, count16);
  put_le32(tail, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_size));
  put_le32(tail, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_offset));
  put_le16(tail, 0);
  write_bytes(tail.data(), tail.size());
  finished_ = true;
  // A failing close can be the first report of lost data.
  if (!file_.close()) throw std::runtime_error(file_error_text("zip write failed", path_, file_.error()));
}

}  // namespace mml
