// Base64 in both alphabets: exact encoding, lenient decoding.
#include "foundation/crypto.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Each row is encoded both ways, and both texts must decode to the same input, because the one
// decoder accepts either alphabet, padded or not. The bytes 0xFB 0xFF split into the six-bit
// values 62, 63 and 60, and the first two are where the alphabets differ: "+/8=" against "-_8".
TEST(Base64, EncodesWithPaddingInTheStandardAlphabetAndWithoutInTheUrlOne) {
  struct Case {
    Bytes input;
    const char* standard;
    const char* url;
  };
  const Case cases[] = {
      {{}, "", ""},
      {bytes("f"), "Zg==", "Zg"},
      {bytes("fo"), "Zm8=", "Zm8"},
      {bytes("foo"), "Zm9v", "Zm9v"},
      {bytes("foob"), "Zm9vYg==", "Zm9vYg"},
      {{0xFB, 0xFF}, "+/8=", "-_8"},
      {{0xFB, 0xEF, 0xBE}, "++++", "----"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mml::base64_encode(c.input), c.standard);
    EXPECT_EQ(mml::base64url_encode(c.input), c.url);
    EXPECT_EQ(mml::base64_decode(c.standard), c.input) << c.standard;
    EXPECT_EQ(mml::base64_decode(c.url), c.input) << c.url;
  }
  // The flag picks the URL alphabet only; the padding stays, unlike in base64url_encode.
  EXPECT_EQ(mml::base64_encode_with_alphabet({0xFB, 0xFF}, true), "-_8=");
}

// A byte comes out only once eight bits are there. "Zg" and "Zh" differ in the last four of their
// twelve bits, which are dropped, so both give "f". "Z" alone has six bits and gives nothing.
TEST(Base64, DecodingSkipsBlanksAndPaddingAnywhereAndDropsTrailingBits) {
  struct Case {
    const char* text;
    const char* bytes;
  };
  const Case cases[] = {
      {"Zm9v", "foo"},       {"Zm 9v", "foo"},   {"Zm9v====", "foo"},  {"Z=m=9=v", "foo"},
      {"Zm\r\n9v\t", "foo"}, {"Zg", "f"},        {"Zh", "f"},          {"Z", ""},
      {"", ""},              {"====", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mml::base64_decode(c.text), bytes(c.bytes)) << c.text;
}

// Tab, CR, LF and space are skipped, but vertical tab and form feed are refused. The explicit
// length 4 keeps the NUL inside the last string, which would otherwise end at "Zm".
TEST(Base64, RefusesBytesOutsideBothAlphabets) {
  for (const std::string& text : {std::string("Zm*v"), std::string("Zm9v\v"), std::string("Zm9v\f"),
                                  std::string("Zm\x80v"), std::string("Zm.v"), std::string("Zm\0v", 4)}) {
    try {
      mml::base64_decode(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const mml::CryptoError& e) {
      EXPECT_STREQ(e.what(), "invalid base64 character");
    }
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // 37 leaves remainder 1 when divided by 3, so the lengths 0, 37 and 74 need no, two and one
  // padding characters in turn.
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(mml::base64_decode(mml::base64_encode(part)), part);
    EXPECT_EQ(mml::base64_decode(mml::base64url_encode(part)), part);
  }
}

}  // namespace
