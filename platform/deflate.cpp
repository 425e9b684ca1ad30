// zlib backing of the raw deflate stream.
#include "platform/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace mml::platform {
namespace {

// zlib counts in uInt; feed at most this much per call.
constexpr std::size_t kSlice = std::size_t{1} << 30;

}  // namespace

// The length goes to zlib as a size_t, so no slicing is needed here. Checksumming "ab" and then
// "c" with the first result gives the same value as "abc" in one call.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
}

RawDeflater::RawDeflater(int level) {
  auto* zs = new z_stream{};
  // Negative window bits: raw deflate, no header or trailer.
  if (deflateInit2(zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    // The destructor does not run when a constructor throws, so the state is freed here.
    delete zs;
    throw std::runtime_error("deflate init failed");
  }
  stream_ = zs;
}

RawDeflater::~RawDeflater() {
  auto* zs = static_cast<z_stream*>(stream_);
  deflateEnd(zs);
  delete zs;
}

void RawDeflater::compress(const void* data, std::size_t size, std::string& out, bool finish) {
  run(data, size, out, finish ? Z_FINISH : Z_NO_FLUSH);
}

void RawDeflater::compress_and_sync(const void* data, std::size_t size, std::string& out) {
  run(data, size, out, Z_SYNC_FLUSH);
}

void RawDeflater::set_dictionary(const void* data, std::size_t size) {
  // Only the last window's worth can be referred to.
  constexpr std::size_t kWindow = std::size_t{1} << MAX_WBITS;
  const auto* bytes = static_cast<const Bytef*>(data);
  // Keeps the tail, the part nearest the new data: of 40000 bytes the first 7232 are skipped and
  // 32768 remain. The cut also makes the cast to uInt lossless.
  if (size > kWindow) {
    bytes += size - kWindow;
    size = kWindow;
  }
  if (deflateSetDictionary(static_cast<z_stream*>(stream_), bytes, static_cast<uInt>(size)) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
}

void RawDeflater::run(const void* data, std::size_t size, std::string& out, int final_flush) {
  if (finished_) throw std::runtime_error("deflate stream already finished");
  auto* zs = static_cast<z_stream*>(stream_);
  const auto* in = static_cast<const unsigned char*>(data);
  std::size_t remaining = size;
  for (;;) {
    const std::size_t slice = std::min(remaining, kSlice);
    zs->next_in = const_cast<Bytef*>(in);
    zs->avail_in = static_cast<uInt>(slice);
    // Only the last slice carries the caller's flush: 2.5 GiB runs as 1, 1 and 0.5 GiB, the first
    // two with Z_NO_FLUSH. Empty input still makes one pass, so a stream can be finished or synced
    // without new data.
    const bool last_slice = slice == remaining;
    const int flush = last_slice ? final_flush : Z_NO_FLUSH;
    int rc;
    do {
      const std::size_t old = out.size();
      const std::size_t room = std::max<std::size_t>(deflateBound(zs, zs->avail_in), 64 * 1024);
      out.resize(old + room);
      // Taken after the resize, which may move the string's buffer.
      zs->next_out = reinterpret_cast<Bytef*>(out.data() + old);
      zs->avail_out = static_cast<uInt>(room);
      rc = deflate(zs, flush);
      out.resize(old + (room - zs->avail_out));
      // Z_BUF_ERROR is let through: when the output exactly filled the room, the next call may
      // have nothing left to emit, and the loop then ends on its unused room.
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    } while (zs->avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END) || zs->avail_in != 0);
    in += slice;
    remaining -= slice;
    if (last_slice) break;
  }
  total_in_ = zs->total_in;
  total_out_ = zs->total_out;
  if (final_flush == Z_FINISH) finished_ = true;
}

}  // namespace mml::platform
