// The forward-only zip container (see zip_writer.h).
#include "writers/zip_writer.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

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
// Streamed data is handed on in blocks of this size; a few blocks in flight
// bound the memory of an entry whatever its size.
constexpr std::size_t kStreamBlock = 1u << 20;
constexpr std::size_t kBlocksInFlight = 4;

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

// Deflates the open streamed entry on a thread of its own, so that producing
// the entry's data and compressing it overlap. The producer fills blocks; the
// compressor thread deflates each one and writes the output through the
// writer. While an entry is open only this thread writes to the file.
class ZipWriter::BlockCompressor {
 public:
  BlockCompressor(ZipWriter& owner, int level) : owner_(owner), deflater_(level) {
    pending_.reserve(kStreamBlock);
    thread_ = std::thread([this] { run(); });
  }

  ~BlockCompressor() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        abandon_ = true;
      }
      wake_.notify_all();
      thread_.join();
    }
  }

  void append(std::string_view data) {
    while (!data.empty()) {
      const std::size_t take = std::min(data.size(), kStreamBlock - pending_.size());
      pending_.append(data.data(), take);
      data.remove_prefix(take);
      if (pending_.size() == kStreamBlock) hand_on();
    }
  }

  // Flushes the last block, ends the stream and waits for the thread. Returns
  // the compressed size; rethrows the first error of the thread.
  std::uint64_t finish() {
    hand_on();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (error_) std::rethrow_exception(error_);
    return compressed_;
  }

 private:
  void hand_on() {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < kBlocksInFlight || error_; });
    if (error_) std::rethrow_exception(error_);
    queue_.push_back(std::move(pending_));
    lock.unlock();
    wake_.notify_one();
    pending_ = std::string();
    pending_.reserve(kStreamBlock);
  }

  void run() {
    std::string out;
    try {
      for (;;) {
        std::string block;
        bool last = false;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          wake_.wait(lock, [this] { return !queue_.empty() || closing_; });
          if (abandon_) return;
          if (!queue_.empty()) {
            block = std::move(queue_.front());
            queue_.pop_front();
          }
          last = closing_ && queue_.empty();
        }
        room_.notify_one();
        out.clear();
        deflater_.compress(block.data(), block.size(), out, last);
        if (!out.empty()) {
          owner_.write_bytes(out.data(), out.size());
          compressed_ += out.size();
        }
        if (last) return;
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = std::current_exception();
      room_.notify_all();
    }
  }

  ZipWriter& owner_;
  platform::RawDeflater deflater_;
  std::string pending_;
  std::deque<std::string> queue_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable room_;
  bool closing_ = false;
  bool abandon_ = false;
  std::exception_ptr error_;
  std::uint64_t compressed_ = 0;
  std::thread thread_;
};

ZipWriter::ZipWriter(const std::filesystem::path& file, int level)
    : file_(platform::FileHandle::create_for_writing(file)), level_(level) {
  if (!file_.valid()) throw std::runtime_error("cannot create zip output");
}

ZipWriter::~ZipWriter() {
  compressor_.reset();
  file_.close();
}

void ZipWriter::write_bytes(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    const std::size_t slice = std::min(left, kMaxWriteSlice);
    if (!file_.write_all(p, slice)) throw std::runtime_error("zip write failed");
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
  if (!file_.close()) throw std::runtime_error("zip write failed");
}

}  // namespace mml
