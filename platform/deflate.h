// Raw deflate streams (no zlib or gzip wrapper) and CRC-32, as the zip
// container and the gzip member need them. Backed by zlib here; any inflate
// implementation of RFC 1951 reads the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mml::platform {

// CRC-32 (the zip/gzip polynomial) of data, continuing from crc (0 to start).
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size);

// One raw deflate stream. Inputs of any size are fed to the library in slices,
// so no length is ever cut to 32 bits. Throws std::runtime_error on failure.
class RawDeflater {
 public:
  explicit RawDeflater(int level = 6);
  ~RawDeflater();
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;

  // Compresses data and appends what the stream emits to out. With finish set
  // the stream is ended; no further call is allowed after that.
  void compress(const void* data, std::size_t size, std::string& out, bool finish);
  // Compresses data and ends the output on a byte boundary (a sync flush), so
  // that the output of another stream may follow it. Streams of sync-flushed
  // pieces and a finished one, joined, form one valid deflate stream.
  void compress_and_sync(const void* data, std::size_t size, std::string& out);
  // The data that precedes this stream's own (its last 32 KiB count), so that
  // a piece compressed on its own still finds matches before its start. Only
  // before the first compress call.
  void set_dictionary(const void* data, std::size_t size);

  // Inputs consumed and outputs produced so far.
  std::uint64_t total_in() const { return total_in_; }
  std::uint64_t total_out() const { return total_out_; }

 private:
  void run(const void* data, std::size_t size, std::string& out, int final_flush);

  void* stream_;
  bool finished_ = false;
  std::uint64_t total_in_ = 0;
  std::uint64_t total_out_ = 0;
};

}  // namespace mml::platform
