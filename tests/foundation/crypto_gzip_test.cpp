// Gzip members: the fixed header, a stream any RFC 1952 reader inflates, and
// the CRC-32 and length trailer, also for inputs fed in several slices.
#include "foundation/crypto.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Inflates a gzip member with zlib's own gzip reader (which checks the trailer).
Bytes gunzip(const Bytes& member) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
  Bytes out;
  Bytes buf(1 << 20);
  zs.next_in = const_cast<Bytef*>(member.data());
  zs.avail_in = static_cast<uInt>(member.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), buf.data(), buf.data() + (buf.size() - zs.avail_out));
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the member";
  inflateEnd(&zs);
  return out;
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(Gzip, MembersInflateToTheInputWithHeaderAndTrailerAsWritten) {
  const Bytes header = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03};
  Bytes varied((3 << 20) + 7);  // several feeding slices
  std::uint32_t x = 12345;
  for (auto& b : varied) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>((x >> 16) % 7 == 0 ? x >> 24 : 'a' + (x >> 16) % 5);
  }
  const std::string json = R"({"app_version":"2.1.10","events":[1,2,3]})";
  for (const Bytes& input : {Bytes{}, Bytes{'x'}, Bytes(json.begin(), json.end()), Bytes(1 << 20, 0), varied}) {
    SCOPED_TRACE(input.size());
    const Bytes gz = mml::gzip_compress(input);
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(Bytes(gz.begin(), gz.begin() + 10), header);
    EXPECT_EQ(le32(gz, gz.size() - 8), crc32_z(0, input.data(), input.size()));
    EXPECT_EQ(le32(gz, gz.size() - 4), static_cast<std::uint32_t>(input.size()));
    EXPECT_EQ(gunzip(gz), input);
  }
  const Bytes empty = mml::gzip_compress({});
  EXPECT_EQ(Bytes(empty.end() - 8, empty.end()), Bytes(8, 0));
}

}  // namespace

namespace {

// An input past 4 GiB must be compressed whole; only ISIZE wraps.
TEST(GzipSlow, InputsOf4GiBAndMoreAreCompressedWhole) {
  const std::size_t size = (std::size_t{1} << 32) + 3;
  Bytes input(size, 0);
  input[0] = 'a';
  input[size - 1] = 'z';
  const Bytes gz = mml::gzip_compress(input);
  EXPECT_EQ(le32(gz, gz.size() - 8), crc32_z(0, input.data(), input.size()));
  EXPECT_EQ(le32(gz, gz.size() - 4), 3u);
  Bytes().swap(input);

  z_stream zs{};
  ASSERT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
  Bytes buf(1 << 24);
  zs.next_in = const_cast<Bytef*>(gz.data());
  zs.avail_in = static_cast<uInt>(gz.size());
  std::uint64_t total = 0;
  std::uint8_t last = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t got = buf.size() - zs.avail_out;
    if (got > 0) last = buf[got - 1];
    total += got;
  }
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END);  // zlib checks the CRC and ISIZE trailer
  EXPECT_EQ(total, size);
  EXPECT_EQ(last, 'z');
}

}  // namespace
