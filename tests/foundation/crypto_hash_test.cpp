// Platform failure messages, random values and SHA-256 of memory and files.
#include "foundation/crypto.h"
#include "tests/foundation/crypto_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

namespace fs = std::filesystem;

TEST(CryptoError, PlatformStatusIsWrittenAsUnsignedHexWithoutLeadingZeros) {
  struct Case {
    std::uint32_t status;
    const char* message;
  };
  const Case cases[] = {
      {0xC0000001u, "BCryptGenRandom failed (NTSTATUS 0xc0000001)"},
      {0xC000A002u, "BCryptGenRandom failed (NTSTATUS 0xc000a002)"},
      {0x10u, "BCryptGenRandom failed (NTSTATUS 0x10)"},
      {0u, "BCryptGenRandom failed (NTSTATUS 0x0)"},
  };
  for (const auto& c : cases) {
    try {
      mml::throw_cng_error("BCryptGenRandom", static_cast<mml::platform::Status>(c.status));
      FAIL() << "no exception for " << c.status;
    } catch (const mml::CryptoError& e) {
      EXPECT_STREQ(e.what(), c.message);
      const mml::CryptoError copy = e;  // a copy keeps the message
      EXPECT_STREQ(copy.what(), c.message);
    }
  }
}

// A failure the status cannot explain carries the library's reason after the
// fixed text; a status that names its cause (a refused argument) does not,
// and a reason is never handed to a later, unrelated failure.
TEST(CryptoError, UnexplainedPlatformFailureKeepsTheLibraryReason) {
  namespace p = mml::platform;
  const std::uint8_t secret[4] = {1, 2, 3, 4};
  std::uint8_t out[1];
  // HKDF refuses to derive zero bytes, through the library's own check.
  const p::Status status = p::hkdf_sha256(secret, sizeof secret, nullptr, 0, nullptr, 0, out, 0);
  ASSERT_EQ(status, p::kStatusUnsuccessful);
  const std::string message = mml::testing::message_of([&] { mml::throw_platform_error("HKDF", status); });
  EXPECT_EQ(message.rfind("HKDF failed (NTSTATUS 0xc0000001): error:", 0), 0u) << message;
  EXPECT_NE(message.find("invalid key length"), std::string::npos) << message;

  // The reason went with that message.
  EXPECT_EQ(mml::testing::message_of([&] { mml::throw_platform_error("HKDF", status); }),
            "HKDF failed (NTSTATUS 0xc0000001)");
  p::hkdf_sha256(secret, sizeof secret, nullptr, 0, nullptr, 0, out, 0);
  p::AesKey* key = nullptr;
  const p::Status refused = p::import_aes_key(secret, sizeof secret, &key);
  EXPECT_EQ(mml::testing::message_of([&] { mml::throw_platform_error("BCryptImportKey(AES)", refused); }),
            "BCryptImportKey(AES) failed (NTSTATUS 0xc000000d)");
}

TEST(RandomValues, HexTextHasTwoLowerCaseDigitsPerByte) {
  EXPECT_TRUE(mml::random_bytes(0).empty());
  EXPECT_EQ(mml::random_hex(0), "");
  const std::string hex = mml::random_hex(16);
  EXPECT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(mml::random_hex(16), hex);
}

TEST(RandomValues, UuidTextsCarryVersionAndVariantAndNeverCollide) {
  std::unordered_set<std::string> seen;
  for (int i = 0; i < 100000; ++i) {
    const std::string id = mml::uuid4_hex();
    ASSERT_EQ(id.size(), 32u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ASSERT_EQ(id[12], '4') << id;
    ASSERT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
    ASSERT_TRUE(seen.insert(id).second) << "duplicate " << id;
  }
}

TEST(RandomValues, HexIdentifiersNeverCollide) {
  std::unordered_set<std::string> seen;
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(seen.insert(mml::random_hex(16)).second);
}

struct Vector {
  std::string input;
  const char* digest;
};

// Published SHA-256 test vectors.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, MemoryDigestsMatchPublishedVectors) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(mml::sha256_hex(v.input), v.digest);
    EXPECT_EQ(mml::sha256_hex_bytes(v.input.data(), v.input.size()), v.digest);
    const auto raw = mml::sha256_digest(v.input.data(), v.input.size());
    ASSERT_EQ(raw.size(), 32u);
    EXPECT_EQ(raw[0], std::stoi(std::string(v.digest, 2), nullptr, 16));
  }
}

class Sha256File : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mml_sha_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& content) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
  }

  fs::path dir_;
};

TEST_F(Sha256File, DigestsEqualTheContentsDigestAcrossReadPieceBoundaries) {
  for (const auto& v : kVectors) EXPECT_EQ(mml::sha256_file_hex(write("v", v.input)), v.digest);
  // Exactly one read piece, one byte either side of it, and several pieces.
  for (const std::size_t size : {std::size_t{1048576}, std::size_t{1048575}, std::size_t{1048577},
                                 std::size_t{3 * 1048576 + 17}}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 + (i >> 9));
    EXPECT_EQ(mml::sha256_file_hex(write("big", content)), mml::sha256_hex(content)) << size;
  }
}

TEST_F(Sha256File, UnreadableOrNonRegularFilesGiveTheEmptyDigest) {
  EXPECT_EQ(mml::sha256_file_hex(dir_ / "missing.bin"), "");
  EXPECT_EQ(mml::sha256_file_hex(dir_), "");
  // Neither may hang: a FIFO without a writer, a device without an end.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(mml::sha256_file_hex(dir_ / "fifo"), "");
  EXPECT_EQ(mml::sha256_file_hex("/dev/zero"), "");
  // Opens fine and fails on the first read: what was read (nothing) must not
  // pass for the file's digest.
  EXPECT_EQ(mml::sha256_file_hex("/proc/self/mem"), "");
}

}  // namespace
