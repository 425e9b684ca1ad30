// RSA public keys: PEM armour, the two DER structures, import and PKCS#1
// v1.5 encryption checked against OpenSSL's own private-key decryption.
#include "foundation/crypto.h"

#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <functional>
#include <string>

#include "tests/foundation/crypto_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using mml::testing::message_of;

// PEM text of a public key in the given structure ("SubjectPublicKeyInfo"
// or "type-specific", which is PKCS#1 RSAPublicKey for RSA).
std::string public_pem(EVP_PKEY* pkey, const char* structure) {
  // Asks OpenSSL to allocate the output by leaving `data` null, so the buffer is copied into `pem`
  // and then released with OPENSSL_free. A failed encoding gives an empty string, which the label
  // checks in SetUpTestSuite reject; both free calls accept null, so the failure path needs no
  // branches of its own.
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(pkey, EVP_PKEY_PUBLIC_KEY, "PEM", structure, nullptr);
  unsigned char* data = nullptr;
  std::size_t len = 0;
  const bool ok = ctx != nullptr && OSSL_ENCODER_to_data(ctx, &data, &len) == 1;
  OSSL_ENCODER_CTX_free(ctx);
  std::string pem = ok ? std::string(reinterpret_cast<char*>(data), len) : std::string();
  OPENSSL_free(data);
  return pem;
}

// Decrypts with OpenSSL rather than with the library under test, so a mistake in the padding or
// the byte order of encrypt_pkcs1 cannot cancel itself out. Failure is reported as an empty
// vector, which differs from any non-empty plaintext a test compares it with.
Bytes private_decrypt(EVP_PKEY* pkey, const Bytes& ciphertext) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  Bytes out(EVP_PKEY_get_size(pkey));
  // `len` goes in as the capacity and comes out as the plaintext length. The modulus size is an
  // upper bound, so the buffer is shrunk only after success.
  std::size_t len = out.size();
  const bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_decrypt(ctx, out.data(), &len, ciphertext.data(), ciphertext.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return {};
  out.resize(len);
  return out;
}

// Holds one RSA key and one EC key for the whole suite, because generating an RSA key for each
// test would be slow. The tests treat these statics as read-only; changing one would affect the
// tests that run after it.
class RsaKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rsa2048_ = EVP_RSA_gen(2048);
    ec_ = EVP_EC_gen("P-256");
    // Both keys must exist before public_pem uses them. A failed ASSERT returns from this
    // function, leaving the PEM strings empty.
    ASSERT_NE(rsa2048_, nullptr);
    ASSERT_NE(ec_, nullptr);
    spki_ = public_pem(rsa2048_, "SubjectPublicKeyInfo");
    pkcs1_ = public_pem(rsa2048_, "type-specific");
    // The full opening line is searched for because "PUBLIC KEY" alone occurs in both labels. With
    // the dashes and BEGIN included, neither text is a substring of the other, so each check
    // proves which structure was written.
    ASSERT_NE(spki_.find("-----BEGIN PUBLIC KEY-----"), std::string::npos) << spki_;
    ASSERT_NE(pkcs1_.find("-----BEGIN RSA PUBLIC KEY-----"), std::string::npos) << pkcs1_;
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(rsa2048_);
    EVP_PKEY_free(ec_);
  }

  static EVP_PKEY* rsa2048_;
  static EVP_PKEY* ec_;
  static std::string spki_;
  static std::string pkcs1_;
};

EVP_PKEY* RsaKeys::rsa2048_ = nullptr;
EVP_PKEY* RsaKeys::ec_ = nullptr;
std::string RsaKeys::spki_;
std::string RsaKeys::pkcs1_;

// PKCS#1 v1.5 encryption padding takes at least 11 bytes, so a 256-byte modulus carries at most
// 256 - 11 = 245 bytes. The loop tries 245 bytes, 0 bytes and the first refused length, 246, with
// the key read from each structure.
TEST_F(RsaKeys, BothStructuresImportAndEncryptUpToTheModulusLessEleven) {
  for (const std::string* pem : {&spki_, &pkcs1_}) {
    const mml::RsaPublicKey key = mml::import_rsa_public_key_pem(*pem);
    // DER writes this modulus with a leading 00 byte; it does not count.
    EXPECT_EQ(key.modulus_bytes, 256u);
    EXPECT_EQ(key.modulus_bits, 2048u);
    const Bytes largest = mml::random_bytes(245);
    const Bytes sealed = key.encrypt_pkcs1(largest);
    EXPECT_EQ(sealed.size(), 256u);
    EXPECT_EQ(private_decrypt(rsa2048_, sealed), largest);
    // The padding is filled with fresh random bytes, so encrypting the same plaintext twice must
    // give different ciphertexts, although both decrypt to the same bytes.
    EXPECT_NE(key.encrypt_pkcs1(largest), sealed) << "padding must be random";
    EXPECT_EQ(private_decrypt(rsa2048_, key.encrypt_pkcs1({})), Bytes{});
    EXPECT_EQ(message_of([&] { key.encrypt_pkcs1(Bytes(246, 0x41)); }),
              "BCryptEncrypt(size) failed (NTSTATUS 0xc000000d)");
  }
}

// Covers move construction (a to b) and move assignment (b to c). The moved-from objects are read
// on purpose: a null handle shows that ownership has passed on, and the final encryption shows
// that the handle is still usable after two moves.
TEST_F(RsaKeys, MovingLeavesANullHandleBehind) {
  mml::RsaPublicKey a = mml::import_rsa_public_key_pem(spki_);
  mml::RsaPublicKey b = std::move(a);
  EXPECT_EQ(a.handle, nullptr);
  ASSERT_NE(b.handle, nullptr);
  mml::RsaPublicKey c;
  c = std::move(b);
  EXPECT_EQ(b.handle, nullptr);
  EXPECT_EQ(private_decrypt(rsa2048_, c.encrypt_pkcs1({1, 2, 3})), (Bytes{1, 2, 3}));
}

TEST_F(RsaKeys, LabelDecidesTheStructureAndAMismatchFailsInItsParser) {
  auto relabel = [](std::string pem, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text. In one call `to` contains `from` ("RSA PUBLIC
    // KEY" holds "PUBLIC KEY"), so searching again from the same position would match the
    // replacement and never end. Looping also changes the footer, keeping both labels in step.
    for (std::size_t at = 0; (at = pem.find(from, at)) != std::string::npos; at += to.size()) {
      pem.replace(at, from.size(), to);
    }
    return pem;
  };
  // The base64 body is untouched, so the failure comes from the parser the label selects. PKCS#1
  // expects an INTEGER first inside the outer SEQUENCE, whereas SPKI starts with the algorithm
  // SEQUENCE; the opposite relabelling fails at that same first element.
  EXPECT_EQ(message_of([&] { mml::import_rsa_public_key_pem(relabel(spki_, "PUBLIC KEY", "RSA PUBLIC KEY")); }),
            "invalid RSA public key");
  EXPECT_EQ(message_of([&] { mml::import_rsa_public_key_pem(relabel(pkcs1_, "RSA PUBLIC KEY", "PUBLIC KEY")); }),
            "invalid SPKI algorithm");
  // Neither label: read as PKCS#1.
  EXPECT_EQ(mml::import_rsa_public_key_pem(relabel(pkcs1_, "RSA PUBLIC KEY", "KEY")).modulus_bits, 2048u);
  // This input is a well-formed SPKI with the right label; only its algorithm identifier differs,
  // so it gets past the structural checks and is refused by algorithm.
  EXPECT_EQ(message_of([&] { mml::import_rsa_public_key_pem(public_pem(ec_, "SubjectPublicKeyInfo")); }),
            "not an RSA SPKI key");
}

TEST(PemDecode, ArmourFailuresAndBody) {
  struct Case {
    const char* pem;
    const char* message;
  };
  // The inputs get further through the armour one step at a time: no header, a header with no body
  // after it, a body with no footer, and complete armour around a bad base64 character.
  const Case cases[] = {
      {"", "PEM header not found"},
      {"-----BEGIN ", "PEM body not found"},
      {"Zm9vZm9vZm9vZm9v", "PEM header not found"},
      {"-----BEGIN KEY-----", "PEM body not found"},
      {"-----BEGIN KEY-----\nZm9v\n", "PEM footer not found"},
      {"-----BEGIN KEY-----\nZm*v\n-----END KEY-----\n", "invalid base64 character"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of([&] { mml::pem_decode(c.pem); }), c.message) << c.pem;
  // Text before the header is skipped and CRLF line ends do not count as data: the two lines join
  // as Zm9vYmFy, which decodes to "foobar".
  EXPECT_EQ(mml::pem_decode("junk\n-----BEGIN X-----\r\nZm9v\r\nYmFy\r\n-----END X-----\r\n"),
            (Bytes{'f', 'o', 'o', 'b', 'a', 'r'}));
}

TEST(DerPublicKey, Pkcs1ElementRules) {
  struct Case {
    const char* name;
    Bytes der;
    const char* message;  // null: parses
  };
  // In these bytes 0x30 tags a SEQUENCE and 0x02 an INTEGER. The short form declares 7 content
  // bytes: 4 for the modulus (02 02 00 C5) plus 3 for the exponent (02 01 03). A length byte of
  // 0x81 or 0x84 announces one or four further length bytes, and both are accepted; 0x85 is
  // refused even though the value it carries is small.
  const Case cases[] = {
      {"empty", {}, "invalid RSA public key"},
      {"not a sequence", {0x31, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03}, "invalid RSA public key"},
      {"no exponent", {0x30, 0x03, 0x02, 0x01, 0x05}, "invalid RSA public key"},
      {"content past the end", {0x30, 0x09, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03}, "invalid RSA public key"},
      {"exponent outside the sequence", {0x30, 0x03, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03}, "invalid RSA public key"},
      {"indefinite length", {0x30, 0x80, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03, 0x00, 0x00}, "invalid RSA public key"},
      {"five length bytes", {0x30, 0x85, 0, 0, 0, 0, 6, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03}, "invalid RSA public key"},
      {"length bytes cut off", {0x30, 0x82, 0x00}, "invalid RSA public key"},
      {"short form", {0x30, 0x07, 0x02, 0x02, 0x00, 0xC5, 0x02, 0x01, 0x03}, nullptr},
      {"long form, trailing bytes ignored", {0x30, 0x81, 0x07, 0x02, 0x02, 0x00, 0xC5, 0x02, 0x01, 0x03, 0xFF}, nullptr},
      {"four length bytes", {0x30, 0x84, 0, 0, 0, 7, 0x02, 0x02, 0x00, 0xC5, 0x02, 0x01, 0x03}, nullptr},
  };
  for (const auto& c : cases) {
    const std::string got = message_of([&] {
      // The number checks run only when parsing returns. In a refused case the exception leaves
      // the lambda first, and the text comparison below decides the result.
      const mml::RsaPublicNumbers n = mml::parse_pkcs1_public_key(c.der);
      EXPECT_EQ(n.modulus, Bytes{0xC5}) << c.name;  // leading zero removed
      EXPECT_EQ(n.exponent, Bytes{0x03}) << c.name;
    });
    EXPECT_EQ(got, c.message ? c.message : "(no exception)") << c.name;
  }
  // Removing leading zeros stops at the last byte, so the number zero stays a single 00 and does
  // not become an empty vector.
  EXPECT_EQ(mml::parse_pkcs1_public_key({0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}).modulus, Bytes{0x00});
}

TEST(DerPublicKey, SpkiElementRules) {
  // The complete OID element: tag, length 9, then nine content bytes. Its total of 11 bytes is
  // what makes index 10 its last byte below.
  const Bytes oid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  const Bytes pkcs1 = {0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03};
  // Wraps an algorithm body and a bit string in the SPKI layout. Each length is written as a
  // single byte, which is valid DER only below 128. The largest case here stays well under that:
  // 15 bytes of algorithm plus 11 of bit string give an outer length of 26.
  auto spki = [&](Bytes algorithm, std::uint8_t bits_tag, Bytes bits) {
    Bytes alg = {0x30, static_cast<std::uint8_t>(algorithm.size())};
    alg.insert(alg.end(), algorithm.begin(), algorithm.end());
    Bytes body = alg;
    body.push_back(bits_tag);
    body.push_back(static_cast<std::uint8_t>(bits.size()));
    body.insert(body.end(), bits.begin(), bits.end());
    Bytes out = {0x30, static_cast<std::uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  Bytes with_null = oid;
  with_null.insert(with_null.end(), {0x05, 0x00});
  // A BIT STRING begins with a byte counting the unused bits at its end. A DER key fills whole
  // bytes, so 0 is required, and setting that byte to 1 makes the refused variant.
  Bytes bit_string = {0x00};
  bit_string.insert(bit_string.end(), pkcs1.begin(), pkcs1.end());
  Bytes unused_bits = bit_string;
  unused_bits[0] = 0x01;
  // Changing only the last byte keeps the tag and length valid, so the case is refused for the
  // identifier's value and not for its shape.
  Bytes dsa_oid = oid;
  dsa_oid[10] = 0x02;

  struct Case {
    const char* name;
    Bytes der;
    const char* message;
  };
  const Case cases[] = {
      {"rsaEncryption with parameters", spki(with_null, 0x03, bit_string), nullptr},
      {"rsaEncryption without parameters", spki(oid, 0x03, bit_string), nullptr},
      {"outer is not a sequence", {0x02, 0x01, 0x00}, "invalid SPKI public key"},
      {"algorithm is not a sequence", pkcs1, "invalid SPKI algorithm"},
      {"another algorithm", spki(dsa_oid, 0x03, bit_string), "not an RSA SPKI key"},
      {"algorithm too short", spki(Bytes(oid.begin(), oid.begin() + 10), 0x03, bit_string), "not an RSA SPKI key"},
      {"not a bit string", spki(oid, 0x04, bit_string), "invalid SPKI bit string"},
      {"empty bit string", spki(oid, 0x03, {}), "invalid SPKI bit string"},
      {"unused bits", spki(oid, 0x03, unused_bits), "invalid SPKI bit string"},
      {"bit string holds no key", spki(oid, 0x03, {0x00, 0x05, 0x00}), "invalid RSA public key"},
  };
  for (const auto& c : cases) {
    const std::string got = message_of([&] { EXPECT_EQ(mml::parse_spki_public_key(c.der).modulus, Bytes{0x05}); });
    EXPECT_EQ(got, c.message ? c.message : "(no exception)") << c.name;
  }
}

}  // namespace

namespace {

TEST(RsaImport, NumbersOutsideTheUsableRangeAreRefusedAtImport) {
  auto pem = [](const Bytes& der) {
    return "-----BEGIN RSA PUBLIC KEY-----\n" + mml::base64_encode(der) + "\n-----END RSA PUBLIC KEY-----\n";
  };
  // A 2048-bit modulus with exponent zero. The outer length 0x0108 is 264: a 4-byte INTEGER
  // header, 257 content bytes (00 and then 256 times C3) and the 3-byte exponent. The leading 00
  // keeps the number positive, since C3 has its top bit set.
  Bytes zero_exponent = {0x30, 0x82, 0x01, 0x08, 0x02, 0x82, 0x01, 0x01, 0x00};
  for (int i = 0; i < 256; ++i) zero_exponent.push_back(0xC3);
  zero_exponent.insert(zero_exponent.end(), {0x02, 0x01, 0x00});
  // The first key is the 8-bit modulus that Pkcs1ElementRules parses without complaint, so
  // well-formed DER is not enough: the range check happens when the platform imports the numbers.
  for (const Bytes& der : {Bytes{0x30, 0x07, 0x02, 0x02, 0x00, 0xC5, 0x02, 0x01, 0x03}, zero_exponent}) {
    EXPECT_EQ(message_of([&] { mml::import_rsa_public_key_pem(pem(der)); }),
              "BCryptImportKeyPair(public) failed (NTSTATUS 0xc000000d)");
  }
}

}  // namespace
