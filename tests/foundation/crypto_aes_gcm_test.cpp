// AES-256-GCM: published vectors, argument checks in their order, tampering.
#include "foundation/crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/foundation/crypto_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two digits at a time, so "530f" becomes 0x53, 0x0f. The bound i + 1 < h.size() gives no
// bytes for an empty string and leaves out an odd last digit.
Bytes hex(const std::string& h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

using mml::testing::message_of;

// The whole message is compared, so a change to the wording or to the hex form of the status
// breaks every tampering check below.
const char kTagMismatch[] = "BCryptDecrypt(AES-GCM) failed (NTSTATUS 0xc000a002)";

// All fields but the name are hex text. The sealed text is 16 bytes longer than the plaintext: the
// one-block case holds 16 + 16 = 32 bytes, written as 64 digits.
struct GcmVector {
  const char* name;
  const char* key;
  const char* nonce;
  const char* plaintext;
  const char* aad;
  const char* sealed;  // ciphertext followed by the tag
};

// The published GCM test cases for 256-bit keys and 96-bit nonces.
const GcmVector kVectors[] = {
    {"empty", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"one block", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"four blocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
    {"partial block with additional data", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcm, MatchesPublishedVectorsBothWays) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    const Bytes sealed = mml::aes256_gcm_encrypt(hex(v.key), hex(v.nonce), hex(v.plaintext), hex(v.aad));
    EXPECT_EQ(sealed, hex(v.sealed));
    // Opens the published bytes rather than the result just computed, so a fault shared by both
    // directions cannot cancel itself out.
    EXPECT_EQ(mml::aes256_gcm_decrypt(hex(v.key), hex(v.nonce), hex(v.sealed), hex(v.aad)), hex(v.plaintext));
  }
}

TEST(AesGcm, ArgumentsAreCheckedNonceFirstThenLengthThenKey) {
  // The wrong sizes sit next to the limits: nonce11 is one byte short of a nonce and short15 one
  // byte short of a tag. key16 is a valid AES key length, but not for AES-256. tag_only is just
  // long enough to pass the length check, with no ciphertext before the tag.
  const Bytes key32(32, 1), key16(16, 1), nonce12(12, 2), nonce11(11, 2), tag_only(16, 3), short15(15, 3);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  // Several calls pass more than one bad argument, and the message shows which check came first.
  // For decryption, key16 with nonce11 and short15 reports the nonce; with nonce12 it reports the
  // length; with tag_only as well it reports the key.
  const Case cases[] = {
      {"encrypt: bad nonce beats bad key", [&] { mml::aes256_gcm_encrypt(key16, nonce11, {}, {}); },
       "GCM nonce must be 12 bytes"},
      {"encrypt: bad key", [&] { mml::aes256_gcm_encrypt(key16, nonce12, {}, {}); }, "AES-256 key must be 32 bytes"},
      {"decrypt: bad nonce beats short input", [&] { mml::aes256_gcm_decrypt(key16, nonce11, short15, {}); },
       "GCM nonce must be 12 bytes"},
      {"decrypt: short input beats bad key", [&] { mml::aes256_gcm_decrypt(key16, nonce12, short15, {}); },
       "GCM ciphertext too short"},
      {"decrypt: bad key", [&] { mml::aes256_gcm_decrypt(key16, nonce12, tag_only, {}); },
       "AES-256 key must be 32 bytes"},
      {"import: bad key", [&] { mml::import_aes256_key(Bytes(33, 0)); }, "AES-256 key must be 32 bytes"},
      {"decrypt: a bare wrong tag", [&] { mml::aes256_gcm_decrypt(key32, nonce12, tag_only, {}); }, kTagMismatch},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.call), c.message) << c.name;
}

// GCM adds no padding, so the output is as long as the plaintext plus the 16-byte tag. The
// additional data is authenticated but not stored in the output, so the caller must supply it
// again to decrypt.
TEST(AesGcm, EmptyPlaintextIsJustTheTagAndRoundTrips) {
  const Bytes key(32, 7), nonce(12, 9), aad = {1, 2, 3};
  const Bytes sealed = mml::aes256_gcm_encrypt(key, nonce, {}, aad);
  EXPECT_EQ(sealed.size(), 16u);
  EXPECT_TRUE(mml::aes256_gcm_decrypt(key, nonce, sealed, aad).empty());
}

TEST(AesGcm, AnyChangedByteFailsWithTheTagMismatchStatus) {
  const Bytes key = mml::random_bytes(32), nonce = mml::random_bytes(12), aad = {'h', 'd', 'r'};
  const Bytes plain = {'s', 'e', 'c', 'r', 'e', 't', '!'};
  const Bytes sealed = mml::aes256_gcm_encrypt(key, nonce, plain, aad);
  // Stops the test here if the untouched message does not open, since the failures expected below
  // would then prove nothing.
  ASSERT_EQ(mml::aes256_gcm_decrypt(key, nonce, sealed, aad), plain);
  for (std::size_t i = 0; i < sealed.size(); ++i) {  // ciphertext and tag bytes
    Bytes bad = sealed;
    // One flipped bit is enough. The loop covers 7 ciphertext bytes and 16 tag bytes, 23 positions
    // in all.
    bad[i] ^= 0x01;
    EXPECT_EQ(message_of([&] { mml::aes256_gcm_decrypt(key, nonce, bad, aad); }), kTagMismatch) << i;
  }
  Bytes bad_nonce = nonce;
  bad_nonce[11] ^= 0x80;
  EXPECT_EQ(message_of([&] { mml::aes256_gcm_decrypt(key, bad_nonce, sealed, aad); }), kTagMismatch);
  Bytes bad_aad = aad;
  bad_aad[0] ^= 0x20;
  EXPECT_EQ(message_of([&] { mml::aes256_gcm_decrypt(key, nonce, sealed, bad_aad); }), kTagMismatch);
  // Leaving the additional data out must fail just as altering it does.
  EXPECT_EQ(message_of([&] { mml::aes256_gcm_decrypt(key, nonce, sealed, {}); }), kTagMismatch);
  Bytes other_key = key;
  other_key[0] ^= 1;
  // A wrong key of the right length passes the argument checks and shows up only as a tag
  // mismatch.
  EXPECT_EQ(message_of([&] { mml::aes256_gcm_decrypt(other_key, nonce, sealed, aad); }), kTagMismatch);
}

}  // namespace
