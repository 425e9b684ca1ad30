// The zip container's records, byte by byte, and its misuse errors. Read-back
// by independent readers (unzip, Python's zipfile) is in test_xlsx_workbook.py
// and the slow ZIP64 test below.
#include "writers/zip_writer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <zlib.h>

#include "platform/deflate.h"

namespace mml {
namespace {

namespace fs = std::filesystem;

class ZipFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zip_writer_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = dir_ / "out.zip";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
  fs::path path_;
};

std::uint64_t le(const std::string& b, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
  return v;
}

TEST_F(ZipFile, EmptyArchiveIsOnlyTheEndRecord) {
  ZipWriter zip(path_, 6);
  zip.finish();
  const std::string b = bytes();
  ASSERT_EQ(b.size(), 22u);
  EXPECT_EQ(le(b, 0, 4), 0x06054b50u);
  EXPECT_EQ(le(b, 8, 2), 0u);
  EXPECT_EQ(le(b, 12, 4), 0u);
  EXPECT_EQ(le(b, 16, 4), 0u);
}

TEST_F(ZipFile, StreamedEntryAtLevel0WithoutData) {
  ZipWriter zip(path_, 0);
  zip.begin_entry("a");
  zip.end_entry();
  zip.finish();
  const std::string b = bytes();
  EXPECT_EQ(le(b, 8, 2), 0u);             // stored
  EXPECT_EQ(le(b, 28, 2), 20u);           // ZIP64 extra
  const std::size_t d = 30 + 1 + 20;      // descriptor right after the header
  EXPECT_EQ(le(b, d, 4), 0x08074b50u);
  EXPECT_EQ(le(b, d + 4, 4), 0u);
  EXPECT_EQ(le(b, d + 8, 8), 0u);
  EXPECT_EQ(le(b, d + 16, 8), 0u);
}

TEST_F(ZipFile, StreamedEntryHeadersDescriptorAndCentralDirectory) {
  const std::string data(300000, 'x');
  {
    ZipWriter zip(path_, 6);
    zip.begin_entry("sheet.xml");
    zip.write(data.substr(0, 1000));
    zip.write("");
    zip.write(data.substr(1000));
    zip.finish();  // ends the open entry
  }
  const std::string b = bytes();
  // Local header: descriptor flag, deflate, zero CRC, 0xFFFFFFFF sizes, ZIP64 extra of zeros.
  EXPECT_EQ(le(b, 4, 2), 45u);
  EXPECT_EQ(le(b, 6, 2), 0x0008u);
  EXPECT_EQ(le(b, 8, 2), 8u);
  EXPECT_EQ(le(b, 14, 4), 0u);
  EXPECT_EQ(le(b, 18, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le(b, 22, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le(b, 30 + 9, 2), 1u);
  EXPECT_EQ(le(b, 30 + 9 + 4, 8), 0u);
  EXPECT_EQ(le(b, 30 + 9 + 12, 8), 0u);
  const std::uint32_t crc = platform::crc32_update(0, data.data(), data.size());
  // End record -> central directory.
  const std::size_t end = b.size() - 22;
  ASSERT_EQ(le(b, end, 4), 0x06054b50u);
  const std::size_t cd = le(b, end + 16, 4);
  const std::uint64_t compressed = le(b, cd + 20, 4);
  EXPECT_EQ(le(b, cd, 4), 0x02014b50u);
  EXPECT_EQ(le(b, cd + 6, 2), 45u);
  EXPECT_EQ(le(b, cd + 8, 2), 0x0008u);
  EXPECT_EQ(le(b, cd + 16, 4), crc);
  EXPECT_EQ(le(b, cd + 24, 4), data.size());
  EXPECT_EQ(le(b, cd + 30, 2), 0u);  // no extra: nothing needs ZIP64
  // Descriptor right before the central directory.
  const std::size_t d = cd - 24;
  EXPECT_EQ(le(b, d, 4), 0x08074b50u);
  EXPECT_EQ(le(b, d + 4, 4), crc);
  EXPECT_EQ(le(b, d + 8, 8), compressed);
  EXPECT_EQ(le(b, d + 16, 8), data.size());
  EXPECT_EQ(30 + 9 + 20 + compressed, d);
}

std::string inflate_raw(const std::string& compressed) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  std::string out;
  std::string buffer(1 << 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
    zs.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u);  // nothing after the end of the stream
  inflateEnd(&zs);
  return out;
}

TEST_F(ZipFile, EntryOfManyBlocksIsOneStreamOfItsData) {
  // Entries above 1 MiB are compressed block by block on several threads;
  // the blocks must join into one deflate stream of exactly the data, with
  // the same bytes however the data was handed in.
  // A random pattern of 20,000 bytes over and over: a block compressed
  // without the 32 KiB before it would pay for the pattern again.
  std::string pattern(20000, '\0');
  std::uint32_t x = 7;
  for (char& c : pattern) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  std::string data;
  while (data.size() < (5u << 20) + 12345) data += pattern;
  std::string first_compressed;
  for (const std::size_t piece : {data.size(), std::size_t{7777}}) {
    {
      ZipWriter zip(path_, 6);
      zip.begin_entry("s.xml");
      for (std::size_t at = 0; at < data.size(); at += piece) zip.write(std::string_view(data).substr(at, piece));
      zip.finish();
    }
    const std::string b = bytes();
    const std::size_t cd = le(b, b.size() - 22 + 16, 4);
    const std::size_t start = 30 + 5 + 20;
    const std::string compressed = b.substr(start, le(b, cd + 20, 4));
    EXPECT_EQ(le(b, cd + 24, 4), data.size());
    EXPECT_EQ(inflate_raw(compressed), data) << piece;
    if (first_compressed.empty()) {
      first_compressed = compressed;
      // Each block is primed with the one before it, so splitting costs
      // next to nothing against one stream.
      std::string one_stream;
      platform::RawDeflater(6).compress(data.data(), data.size(), one_stream, true);
      EXPECT_LT(static_cast<double>(compressed.size()), one_stream.size() * 1.05)
          << compressed.size() << " against " << one_stream.size();
    } else {
      EXPECT_TRUE(compressed == first_compressed) << piece;
    }
  }
}

TEST_F(ZipFile, WholeBufferEntry) {
  const std::string data = "hello hello hello";
  {
    ZipWriter zip(path_, 0);
    zip.add_entry("h.txt", data);
    zip.finish();
  }
  const std::string b = bytes();
  const std::uint32_t crc = platform::crc32_update(0, data.data(), data.size());
  EXPECT_EQ(le(b, 4, 2), 20u);
  EXPECT_EQ(le(b, 6, 2), 0u);
  EXPECT_EQ(le(b, 14, 4), crc);
  EXPECT_EQ(le(b, 18, 4), data.size());
  EXPECT_EQ(le(b, 22, 4), data.size());
  EXPECT_EQ(le(b, 28, 2), 0u);
  EXPECT_EQ(b.substr(30 + 5, data.size()), data);
  const std::size_t cd = 30 + 5 + data.size();
  EXPECT_EQ(le(b, cd + 6, 2), 20u);
  EXPECT_EQ(le(b, cd + 8, 2), 0u);
  EXPECT_EQ(le(b, cd + 16, 4), crc);
  EXPECT_EQ(le(b, cd + 30, 2), 0u);
}

TEST_F(ZipFile, MisuseIsRefused) {
  struct Case {
    const char* name;
    void (*misuse)(ZipWriter&);
    const char* message;
  };
  const Case cases[] = {
      {"begin_twice", [](ZipWriter& z) { z.begin_entry("a"); z.begin_entry("b"); }, "nested zip entry"},
      {"write_without_entry", [](ZipWriter& z) { z.write("x"); }, "no open zip entry"},
      {"end_without_entry", [](ZipWriter& z) { z.end_entry(); }, "no open zip entry"},
      // A whole entry written now would land inside the open entry's data.
      {"add_while_streaming", [](ZipWriter& z) { z.begin_entry("a"); z.add_entry("b", "x"); }, "zip entry still open"},
  };
  for (const Case& c : cases) {
    ZipWriter zip(path_, 3);
    try {
      c.misuse(zip);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

TEST_F(ZipFile, UncreatableOutput) {
  try {
    ZipWriter zip(dir_ / "missing" / "out.zip", 3);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), "cannot create zip output: " + (dir_ / "missing" / "out.zip").string() +
                            ": No such file or directory");
  }
}

TEST_F(ZipFile, WriteFailureReachesTheCaller) {
  // A file-size limit makes writes past 1 MiB fail (EFBIG) once the header
  // and the first blocks are out; at level 6 the blocks are compressed on
  // other threads while the failing write is the caller's.
  std::string data(4 << 20, '\0');
  std::uint32_t x = 1;
  for (char& c : data) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old;
  limit.rlim_cur = 1 << 20;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  for (int level : {0, 6}) {
    bool thrown = false;
    try {
      ZipWriter zip(path_, level);
      zip.begin_entry("a");
      for (int i = 0; i < 4; ++i) zip.write(std::string_view(data).substr(static_cast<std::size_t>(i) << 20, 1 << 20));
      zip.end_entry();
      zip.finish();
    } catch (const std::runtime_error& e) {
      thrown = true;
      EXPECT_EQ(e.what(), "zip write failed: " + path_.string() + ": File too large") << level;
    }
    EXPECT_TRUE(thrown) << level;
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
}

TEST_F(ZipFile, SixtyFiveThousandFiveHundredThirtyFiveEntriesUseZip64End) {
  {
    ZipWriter zip(path_, 0);
    for (int i = 0; i < 65535; ++i) zip.add_entry("e" + std::to_string(i), "");
    zip.finish();
  }
  const std::string b = bytes();
  const std::size_t end = b.size() - 22;
  EXPECT_EQ(le(b, end + 8, 2), 0xFFFFu);
  EXPECT_EQ(le(b, end + 10, 2), 0xFFFFu);
  EXPECT_EQ(le(b, end + 12, 4), 0xFFFFFFFFu);
  const std::size_t locator = end - 20;
  ASSERT_EQ(le(b, locator, 4), 0x07064b50u);
  const std::size_t z64 = le(b, locator + 8, 8);
  EXPECT_EQ(z64, locator - 56);
  EXPECT_EQ(le(b, z64, 4), 0x06064b50u);
  EXPECT_EQ(le(b, z64 + 32, 8), 65535u);
}

// Full-size ZIP64 read back by Python's zipfile: more than 65,535 entries and
// one entry above 4 GiB, checked for sizes and CRCs.
TEST(ZipSlow, Zip64ReadBackByPython) {
  const fs::path dir = fs::temp_directory_path() / ("zip64_slow_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / "big.zip";
  const std::uint64_t big = (std::uint64_t{1} << 32) + 12345;
  std::uint32_t crc = 0;
  {
    ZipWriter zip(path, 1);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    zip.begin_entry("big.bin");
    for (std::uint64_t left = big; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      zip.write(std::string_view(block.data(), n));
      crc = platform::crc32_update(crc, block.data(), n);
      left -= n;
    }
    zip.end_entry();
    for (int i = 0; i < 65600; ++i) zip.add_entry("small/" + std::to_string(i), std::to_string(i));
    zip.finish();
  }
  const std::string script =
      "import sys, zipfile, zlib\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "infos = z.infolist()\n"
      "assert len(infos) == 65601, len(infos)\n"
      "big = infos[0]\n"
      "assert big.file_size == " + std::to_string(big) + ", big.file_size\n"
      "assert big.CRC == " + std::to_string(crc) + ", big.CRC\n"
      "crc = 0\n"
      "with z.open(big) as f:\n"
      "    while True:\n"
      "        b = f.read(1 << 24)\n"
      "        if not b: break\n"
      "        crc = zlib.crc32(b, crc)\n"
      "assert crc == big.CRC\n"
      "for i in (0, 65535, 65599):\n"
      "    assert z.read('small/%d' % i) == str(i).encode()\n";
  const fs::path py = dir / "check.py";
  std::ofstream(py) << script;
  const int rc = std::system(("/usr/bin/python3 " + py.string() + " " + path.string()).c_str());
  fs::remove_all(dir);
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace mml
