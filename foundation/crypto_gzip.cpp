// One gzip member (RFC 1952) around a raw deflate stream.
#include "foundation/crypto.h"

#include "platform/deflate.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace mml {
namespace {

// Fixed header: no name, comment or extra field, no time, maximum
// compression, Unix.
constexpr std::uint8_t kHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03};

// The input is handed to the deflate stream piece by piece, so an input of
// 4 GiB or more is compressed whole (no length is ever cut to 32 bits) and
// the compressed pieces move into the result without a second full copy.
constexpr std::size_t kSlice = std::size_t{1} << 20;

void append_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> gzip_compress(const std::vector<std::uint8_t>& bytes) {
  std::optional<platform::RawDeflater> deflater;
  try {
    deflater.emplace(9);
  } catch (const std::exception&) {
    throw CryptoError("mz_deflateInit2 failed");
  }
  std::vector<std::uint8_t> out(std::begin(kHeader), std::end(kHeader));
  std::string piece;
  std::uint32_t crc = 0;
  std::size_t offset = 0;
  do {
    const std::size_t n = std::min(kSlice, bytes.size() - offset);
    const bool last = offset + n == bytes.size();
    piece.clear();
    try {
      deflater->compress(bytes.data() + offset, n, piece, last);
    } catch (const std::exception&) {
      throw CryptoError("mz_deflate failed");
    }
    crc = platform::crc32_update(crc, bytes.data() + offset, n);
    out.insert(out.end(), piece.begin(), piece.end());
    offset += n;
  } while (offset < bytes.size());
  append_le32(out, crc);
  append_le32(out, static_cast<std::uint32_t>(bytes.size()));  // ISIZE: length modulo 2^32
  return out;
}

}  // namespace mml
