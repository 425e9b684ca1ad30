// Sealed envelopes (opened again with the test private key by the test
// server's independent opener), the key pin, and the client object.
#include <gtest/gtest.h>

#include <regex>

#include "cloud/cloud_client.h"
#include "foundation/time_helpers.h"
#include "tests/cloud/cloud_test_constants.h"
#include "tests/cloud/fake_cloud_server.h"

namespace mml {
namespace {

// Tests the sealing of documents, the pinning of the server key, and what the client constructor
// and clock fields yield. The sealing tests build a Json document, pass it to seal_envelope with
// the built-in public key and check the envelope's members. Where content matters, open decrypts
// the envelope with the private key file and turns each complaint of the opener into a test
// failure. gzip_size and document_with_gzip_size find documents whose compressed size lands
// exactly on a block boundary.
std::size_t gzip_size(const Json& doc) {
  const std::string text = doc.dump();
  return gzip_compress(std::vector<std::uint8_t>(text.begin(), text.end())).size();
}

// A document whose gzip stream is exactly `target` bytes: text that barely
// compresses, lengthened one character at a time.
Json document_with_gzip_size(std::size_t target) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // A fixed seed gives the same text in each run, so a size that is found once is found again.
  std::uint32_t state = 12345;
  std::string filler;
  for (int i = 0; i < 2000; ++i) {
    // Unsigned arithmetic wraps by definition. The index comes from the upper bits because the low
    // bits of such a generator repeat after short cycles.
    state = state * 1103515245u + 12345u;
    filler += kAlphabet[(state >> 16) % 62];
    Json doc = Json::object();
    doc.set("p", filler);
    if (gzip_size(doc) == target) return doc;
  }
  // This does not end the test: the caller goes on with a null document, and its size checks then
  // fail too.
  ADD_FAILURE() << "no document with a gzip stream of " << target << " bytes";
  return Json();
}

Json open(const Json& envelope) {
  std::vector<std::string> errors;
  Json doc = testing::open_envelope(envelope, testing::test_server_private_key_path(), errors);
  for (const auto& e : errors) ADD_FAILURE() << e;
  return doc;
}

TEST(SealEnvelope, OpensBackToTheCompactDocument) {
  const RsaPublicKey key = import_rsa_public_key_pem(builtin_server_public_key_pem());
  Json doc = Json::object();
  doc.set("z", "中文 text");
  doc.set("a", Json::array());
  doc.set("n", std::int64_t{-5});
  const Json envelope = seal_envelope(doc, key);
  EXPECT_EQ(envelope["algorithm"].as_string(), "RSA-PKCS1-v1_5+GZIP+JSON");
  EXPECT_EQ(envelope["encoding"].as_string(), "base64url");
  EXPECT_EQ(envelope["compression"].as_string(), "gzip");
  EXPECT_EQ(envelope["raw_bytes"].as_int64(), static_cast<std::int64_t>(doc.dump().size()));
  EXPECT_EQ(open(envelope).dump(), doc.dump());
  const std::regex url_alphabet("[A-Za-z0-9_-]+");
  for (const Json& chunk : envelope["chunks"].as_array()) {
    EXPECT_TRUE(std::regex_match(chunk.as_string(), url_alphabet));
    // 256 bytes are 2048 bits; at 6 bits a character that takes 341.3, so 342 characters.
    EXPECT_EQ(chunk.as_string().size(), 342u);  // 256 bytes, unpadded
  }
}

TEST(SealEnvelope, CutsTheGzipStreamAtTheBlockSize) {
  const RsaPublicKey key = import_rsa_public_key_pem(builtin_server_public_key_pem());
  // A 256-byte block loses at least 11 bytes to padding and carries 245. So 245 bytes fill one
  // chunk, 246 need a second, 490 fill two and 491 need a third.
  const std::pair<std::size_t, std::size_t> cases[] = {{245, 1}, {246, 2}, {490, 2}, {491, 3}};
  for (const auto& [gz_bytes, chunks] : cases) {
    SCOPED_TRACE(gz_bytes);
    const Json doc = document_with_gzip_size(gz_bytes);
    const Json envelope = seal_envelope(doc, key);
    // Shows that sealing compresses to the size gzip_size measured; otherwise the chunk count
    // would test another boundary.
    EXPECT_EQ(envelope["compressed_bytes"].as_int64(), static_cast<std::int64_t>(gz_bytes));
    EXPECT_EQ(envelope["chunks"].as_array().size(), chunks);
    EXPECT_EQ(open(envelope).dump(), doc.dump());  // the opener also checks each piece's length
  }
}

TEST(SealEnvelope, IsRandomisedButSameSized) {
  const RsaPublicKey key = import_rsa_public_key_pem(builtin_server_public_key_pem());
  Json doc = Json::object();
  doc.set("k", "v");
  const Json a = seal_envelope(doc, key);
  const Json b = seal_envelope(doc, key);
  // PKCS#1 v1.5 encryption pads with random bytes, so equal plaintext gives different chunks,
  // while the compressed size stays the same.
  EXPECT_NE(a["chunks"].dump(), b["chunks"].dump());
  EXPECT_EQ(a["compressed_bytes"].as_int64(), b["compressed_bytes"].as_int64());
}

TEST(KeyPin, AcceptsOnlyTheBuiltInKeyUpToLineEndsAndBlanks) {
  const CloudClient client("Tabrix", "2.1.10", "", "");
  const std::string pem = builtin_server_public_key_pem();
  std::string crlf;
  for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string altered = pem;
  // The new character differs from the old one in either case, so the key is sure to be altered.
  altered[40] = altered[40] == 'A' ? 'B' : 'A';

  EXPECT_TRUE(client.is_pinned_server_key(pem));
  EXPECT_TRUE(client.is_pinned_server_key(" \r\n" + crlf + "\r\n\t"));
  EXPECT_FALSE(client.is_pinned_server_key(altered));
  EXPECT_FALSE(client.is_pinned_server_key(pem + "\n\nx"));
  EXPECT_FALSE(client.is_pinned_server_key(""));

  // The key comes back equal to the built-in text, not in the form it was passed in.
  EXPECT_EQ(client.checked_server_public_key("\r\n" + crlf + "  "), pem);
  // A key of blanks alone counts as missing and gets that message, not the one for a failed check.
  for (const std::string& missing : {std::string(), std::string(" \r\n\t")}) {
    try {
      client.checked_server_public_key(missing);
      // Reached only when nothing was thrown; catching by hand lets the message be compared as
      // well.
      ADD_FAILURE();
    } catch (const LocalStateError& e) {
      EXPECT_STREQ(e.what(), "未收到服务器公钥。");
    }
  }
  try {
    client.checked_server_public_key(altered);
    ADD_FAILURE();
  } catch (const LocalStateError& e) {
    EXPECT_STREQ(e.what(), "服务器公钥校验失败，请确认客户端版本或服务器配置。");
  }
}

TEST(CloudClientObject, ConstructorNormalisesItsArguments) {
  // Set before the clients are built, because their base_url is expected to hold this port. The
  // test starts no server for it.
  testing::set_test_server_port(4431);
  const CloudClient a("Tabrix", " 2.1.10 \n", "", " \r\nKEY\r\nLINE\r\n ");
  EXPECT_EQ(a.base_url, "https://127.0.0.1:4431");
  EXPECT_EQ(a.app_version, "2.1.10");
  EXPECT_EQ(a.app_folder, "Tabrix");
  EXPECT_EQ(a.server_public_key_pem, "KEY\nLINE");
  EXPECT_FALSE(a.queued_file_count.has_value());
  EXPECT_FALSE(a.queue_index_loaded);
  EXPECT_FALSE(a.portable_queue);
  EXPECT_FALSE(a.executable_sha256_cache.has_value());

  // An origin passed by the caller does not replace the built-in one.
  const CloudClient b("Tabrix", "2.1.10", "https://foreign.invalid/x", "");
  EXPECT_EQ(b.base_url, "https://127.0.0.1:4431");
}

TEST(CloudClientObject, ClockFieldsShowTheGivenInstantAndTheLocalNow) {
  const CloudClient client("Tabrix", "2.1.10", "", "");
  const std::int64_t now = now_epoch_seconds();
  // An hour in the past keeps the given instant apart from the local time, which must still show
  // now.
  const Json fields = client.client_clock_fields(now - 3600);
  ASSERT_EQ(fields.as_object().size(), 3u);
  EXPECT_EQ(fields["client_time_utc"].as_string(), format_utc_iso8601(now - 3600));
  const auto local = parse_iso8601(fields["client_local_time"].as_string());
  ASSERT_TRUE(local.has_value());
  // The call reads the clock after the test did, so a small difference is allowed.
  EXPECT_LE(std::llabs(*local - now), 2);
  const std::string zone = fields["client_timezone"].as_string();
  EXPECT_EQ(zone, (local_zone_name().empty() ? "" : local_zone_name() + " ") + format_utc_offset());
  // Without an argument the current time is used; comparing just the year leaves room for the
  // seconds that pass between the two readings.
  EXPECT_EQ(client.client_clock_fields()["client_time_utc"].as_string().substr(0, 4), format_utc_iso8601(now).substr(0, 4));
}

}  // namespace
}  // namespace mml
