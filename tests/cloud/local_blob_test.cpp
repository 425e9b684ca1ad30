// Sealed local blobs: layout, tamper detection and key lookup.
#include <gtest/gtest.h>

#include "foundation/crypto.h"
#include "tests/cloud/local_store_fixture.h"

namespace mml {
namespace {

using testing::LocalStoreTest;

// Seals small payloads, then checks the bytes, damages them or changes the key store beneath them,
// and opens them again. Refusals are told apart by the text of the CryptoError, so a reworded
// message breaks these tests. The client looks keys up in the store files, which is why saving or
// deleting the store between two opens changes the outcome.
class LocalBlobTest : public LocalStoreTest {};

// Turns the outcome into text: the message of a CryptoError, or "opened" on success. Other
// exception types pass through and fail the calling test.
std::string crypto_error_of(CloudClient& client, const Bytes& blob) {
  try {
    client.open_local_blob(blob);
  } catch (const CryptoError& e) {
    return e.what();
  }
  return "opened";
}

TEST_F(LocalBlobTest, LayoutAndRoundTrip) {
  auto client = make_client();
  const Bytes empty_blob = client->seal_local_blob({});
  // An empty payload shows the fixed cost: 6 bytes of magic, 16 of key id, 12 of nonce and 16 of
  // tag make 50.
  ASSERT_EQ(empty_blob.size(), 50u);
  EXPECT_EQ(std::string(empty_blob.begin(), empty_blob.begin() + 6), "MMLST2");
  EXPECT_EQ(std::string(empty_blob.begin() + 6, empty_blob.begin() + 22), client->active_local_key().key_id);
  EXPECT_TRUE(client->open_local_blob(empty_blob).empty());

  const Bytes text = text_bytes("{\"a\":1}");
  const Bytes one = client->seal_local_blob(text);
  const Bytes two = client->seal_local_blob(text);
  EXPECT_EQ(one.size(), 50u + text.size());
  EXPECT_NE(one, two);  // a new nonce every time
  EXPECT_EQ(client->open_local_blob(one), text);
  EXPECT_EQ(client->open_local_blob(two), text);
}

TEST_F(LocalBlobTest, EveryChangedByteIsRefused) {
  auto client = make_client();
  const Bytes blob = client->seal_local_blob(text_bytes("payload"));
  // With 7 payload bytes the ciphertext covers offsets 34 to 40 and the tag 41 to 56. The magic is
  // not among the positions, because a blob without it is read as the older format.
  const std::pair<const char*, std::size_t> positions[] = {
      {"key id", 6}, {"last key id byte", 21}, {"nonce", 22}, {"ciphertext", 34}, {"tag", blob.size() - 1}};
  for (const auto& [name, at] : positions) {
    Bytes bad = blob;
    bad[at] ^= 0x01;
    EXPECT_NE(crypto_error_of(*client, bad), "opened") << name;
  }
}

TEST_F(LocalBlobTest, ShortAndOlderFormatBlobs) {
  auto client = make_client();
  Bytes short_blob = text_bytes("MMLST2");
  // One byte under the 50-byte minimum, with the magic intact so that the length check is what
  // answers.
  short_blob.resize(49, 0);
  EXPECT_EQ(crypto_error_of(*client, short_blob), "local crypto blob too short");
  // Without the full magic a blob is an older data-protection blob.
  EXPECT_EQ(crypto_error_of(*client, text_bytes("MMLST")), "CryptUnprotectData failed");
  EXPECT_EQ(client->open_local_blob(dpapi_protect(text_bytes("old"))), text_bytes("old"));
}

TEST_F(LocalBlobTest, KeyLookup) {
  auto client = make_client();
  const Bytes blob = client->seal_local_blob(text_bytes("sealed"));
  const std::string id = client->active_local_key().key_id;
  const Json doc = client->load_local_keys();

  // A later active key leaves older blobs readable while their key is kept.
  Json rotated = doc;
  // No entry has the id "none", so the next seal makes a new key and keeps the old entry in the
  // list.
  rotated.set("active_key_id", "none");
  client->save_local_keys(rotated);
  const Bytes newer = client->seal_local_blob(text_bytes("newer"));
  EXPECT_NE(std::string(newer.begin() + 6, newer.begin() + 22), id);
  EXPECT_EQ(client->open_local_blob(blob), text_bytes("sealed"));

  // Only the first entry with the blob's id decides.
  Json shadowed = doc;
  Json::Array keys = shadowed["keys"].as_array();
  Json bad = keys[0];
  bad.set("key_b64", base64_encode(random_bytes(16)));
  // The 16-byte key is unusable and now precedes the good entry with the same id, which the lookup
  // must not reach.
  keys.insert(keys.begin(), bad);
  shadowed.set("keys", Json(keys));
  client->save_local_keys(shadowed);
  EXPECT_EQ(crypto_error_of(*client, blob), "local crypto key not found");

  for (const auto& p : client->local_key_paths()) std::filesystem::remove(p);
  EXPECT_EQ(crypto_error_of(*client, blob), "local crypto key not found");
}

}  // namespace
}  // namespace mml
