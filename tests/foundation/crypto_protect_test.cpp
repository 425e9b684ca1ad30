// Per-user data protection: round trips, tampering, another user's master
// secret, a damaged master file (kept, never replaced) and creation races.
#include "foundation/crypto.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "tests/foundation/crypto_test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using mml::testing::message_of;

// A file that cannot be opened reads as an empty string, with no error raised.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Points the user's config folder at a fresh temporary folder.
class DataProtection : public ::testing::Test {
 protected:
  // The process id in the folder name keeps test processes running at the same time apart, and the
  // removal clears what an earlier run with the same id left. The old variable is copied into a
  // string before use_config overwrites it, as the pointer from getenv may not survive setenv.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("mml_protect_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    const char* old = std::getenv("XDG_CONFIG_HOME");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    use_config("a");
  }
  // A variable that was unset is unset again rather than set to an empty text, which is why
  // had_old_ is kept beside old_.
  void TearDown() override {
    if (had_old_) {
      setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(root_);
  }
  // Changes only the environment of this process and creates no folder. Switching between names
  // within a test relies on the library looking the variable up again on later calls.
  void use_config(const std::string& name) { setenv("XDG_CONFIG_HOME", (root_ / name).c_str(), 1); }
  fs::path master(const std::string& name) const { return root_ / name / "tabrix" / "data_protection" / "master.key"; }

  fs::path root_;
  bool had_old_ = false;
  std::string old_;
};

TEST_F(DataProtection, RoundTripsAndCreatesAPrivateMasterSecretOnce) {
  for (const Bytes& data : {Bytes{}, Bytes{'k', 'e', 'y', 's'}, mml::random_bytes(100000)}) {
    const Bytes blob = mml::dpapi_protect(data);
    EXPECT_EQ(mml::dpapi_unprotect(blob), data);
    EXPECT_NE(mml::dpapi_protect(data), blob) << "each blob has its own nonce";
    // Sealed-state blobs are told apart by this prefix; ours must never carry it.
    EXPECT_NE(std::string(blob.begin(), blob.begin() + 6), "MMLST2");
  }
  struct stat st {};
  ASSERT_EQ(stat(master("a").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the file is for its owner alone,
  // and so is its folder below.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(master("a").parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string secret = file_bytes(master("a"));
  // A later call must use the secret already on disk; a rewritten one would make every earlier
  // blob unreadable.
  mml::dpapi_protect({1});
  EXPECT_EQ(file_bytes(master("a")), secret);
}

TEST_F(DataProtection, ChangedBlobsAndOtherUsersBlobsFail) {
  const Bytes blob = mml::dpapi_protect({'s', 'e', 'c', 'r', 'e', 't'});
  for (std::size_t i = 0; i < blob.size(); ++i) {  // magic, nonce, ciphertext and tag
    Bytes bad = blob;
    bad[i] ^= 0x04;
    EXPECT_EQ(message_of([&] { mml::dpapi_unprotect(bad); }), "CryptUnprotectData failed") << i;
  }
  // Nothing at all, one byte missing at the end, and only the first 33 bytes: cut input must give
  // the same message as altered input.
  for (const Bytes& bad : {Bytes{}, Bytes(blob.begin(), blob.end() - 1), Bytes(blob.begin(), blob.begin() + 33)}) {
    EXPECT_EQ(message_of([&] { mml::dpapi_unprotect(bad); }), "CryptUnprotectData failed") << bad.size();
  }
  use_config("b");  // another account's master secret
  EXPECT_EQ(message_of([&] { mml::dpapi_unprotect(blob); }), "CryptUnprotectData failed");
  // Going back to the first secret opens the blob again, so the failure came from the other secret
  // and did no harm to this one.
  use_config("a");
  EXPECT_EQ(mml::dpapi_unprotect(blob), (Bytes{'s', 'e', 'c', 'r', 'e', 't'}));
}

TEST_F(DataProtection, DamagedMasterFileFailsAndIsNeverReplaced) {
  const Bytes blob = mml::dpapi_protect({'x'});
  const std::string good = file_bytes(master("a"));
  // In turn: one byte short, empty, one byte too long, and the right length with its first 8 bytes
  // replaced. The empty file matters most, as it must count as damaged and not as absent, or a new
  // secret would take its place.
  for (const std::string& damaged : {good.substr(0, good.size() - 1), std::string(), good + "!",
                                     "XXXXXXXX" + good.substr(8)}) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next call reads it.
    std::ofstream(master("a"), std::ios::binary | std::ios::trunc) << damaged;
    EXPECT_EQ(message_of([&] { mml::dpapi_protect({'y'}); }), "CryptProtectData failed");
    EXPECT_EQ(message_of([&] { mml::dpapi_unprotect(blob); }), "CryptUnprotectData failed");
    EXPECT_EQ(file_bytes(master("a")), damaged);
  }
  // With the right bytes put back the old blob opens, so a damaged file costs nothing for good as
  // long as it is left alone.
  std::ofstream(master("a"), std::ios::binary | std::ios::trunc) << good;
  EXPECT_EQ(mml::dpapi_unprotect(blob), Bytes{'x'});
}

// Blobs written by earlier runs must stay readable: the blob layout, the key
// derivation and the master file format are fixed. This blob was made by an
// independent implementation from a master secret of 32 bytes 0x11.
TEST_F(DataProtection, ReadsBlobsOfAKnownMasterSecret) {
  // No protect call has run in this test, so the folder has to be made by hand.
  fs::create_directories(master("a").parent_path());
  // The file is 8 bytes of marker followed by the 32 raw secret bytes, 40 in all, with no line
  // end.
  std::ofstream(master("a"), std::ios::binary) << "MMLDPMK1" << std::string(32, '\x11');
  fs::permissions(master("a"), fs::perms::owner_read | fs::perms::owner_write);
  const char* hex =
      "4d4d4c445031000102030405060708090a0b7b445b538f6f1a36356fb7cb25ceab113edeacb8905f8a5c33ab7834";
  Bytes blob;
  for (const char* p = hex; *p != 0; p += 2) {
    blob.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  const Bytes expected = {'k', 'e', 'y', ' ', 's', 't', 'o', 'r', 'e', ' ', 'v', '1'};
  EXPECT_EQ(mml::dpapi_unprotect(blob), expected);
}

// Each thread writes only its own element of a vector sized beforehand, so the blobs need no lock.
// A thread that sealed with a secret which then lost the race would leave a blob that the secret
// on disk cannot open, and the loop after the joins would show its index.
TEST_F(DataProtection, RacingFirstUsesAgreeOnOneSecret) {
  std::vector<Bytes> blobs(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    threads.emplace_back([&, i] { blobs[i] = mml::dpapi_protect({static_cast<std::uint8_t>(i)}); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    EXPECT_EQ(mml::dpapi_unprotect(blobs[i]), Bytes{static_cast<std::uint8_t>(i)}) << i;
  }
  std::size_t leftovers = 0;
  // Each comparison adds 0 or 1, so this counts the entries beside the master file.
  for (const auto& e : fs::directory_iterator(master("a").parent_path())) leftovers += e.path() != master("a");
  EXPECT_EQ(leftovers, 0u) << "temporary files left behind";
}

}  // namespace
