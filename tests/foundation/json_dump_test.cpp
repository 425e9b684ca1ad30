// The serialisers: canonical compact and indented forms, string escaping and
// the shortest round-trip text of doubles.
#include "foundation/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

using mml::Json;

// The first set() turns a default, null value into an object. "z" is added before "a" so that
// sorted output cannot be mistaken for insertion order.
Json sample_document() {
  Json doc;
  doc.set("z", Json(1));
  Json list = Json::array();
  list.push_back(Json(true));
  list.push_back(Json());
  doc.set("a", list);
  return doc;
}

TEST(JsonDump, CompactFormSortsMembersAndHasNoBlanks) {
  EXPECT_EQ(sample_document().dump(), "{\"a\":[true,null],\"z\":1}");
}

TEST(JsonDump, IndentedFormUsesTwoSpacesPerLevel) {
  EXPECT_EQ(sample_document().dump_indented(),
            "{\n  \"a\": [\n    true,\n    null\n  ],\n  \"z\": 1\n}");
  Json empty_member;
  // An empty container stays on one line, even inside an indented parent.
  empty_member.set("x", Json::array());
  EXPECT_EQ(empty_member.dump_indented(), "{\n  \"x\": []\n}");
  EXPECT_EQ(Json::object().dump_indented(), "{}");
  EXPECT_EQ(Json::object().dump(), "{}");
  EXPECT_EQ(Json("s").dump_indented(), "\"s\"");

  std::string nested;
  Json inner;
  inner.set("k", Json(2));
  Json list = Json::array();
  list.push_back(inner);
  // The level describes where the value sits in its surroundings. At level 1 the opening bracket
  // gets no indent, since the caller has already placed it, the elements get 4 spaces and the
  // closing bracket gets 2.
  list.dump_indented_to(nested, 1);
  EXPECT_EQ(nested, "[\n    {\n      \"k\": 2\n    }\n  ]");
}

TEST(JsonDump, StringsEscapeOnlyControlBytesQuoteAndBackslash) {
  EXPECT_EQ(Json(std::string("\t\"\x01\xE4\xB8\xAD")).dump(), "\"\\t\\\"\\u0001\xE4\xB8\xAD\"");
  // The length of 11 keeps the final NUL in the input. The slash, 7F and even FF, which is not
  // valid UTF-8, pass through unchanged.
  EXPECT_EQ(mml::escape_json_string(std::string("\b\f\n\r\\/\x0B\x1F\x7F\xFF\0", 11)),
            std::string("\\b\\f\\n\\r\\\\/\\u000b\\u001f\x7F\xFF\\u0000"));
  Json keyed;
  keyed.set("a\"b", Json(1));
  EXPECT_EQ(keyed.dump(), "{\"a\\\"b\":1}");
}

TEST(JsonDump, Integers) {
  // The smallest value has no positive counterpart in 64 bits, so a writer that negates first
  // would overflow.
  EXPECT_EQ(Json(std::numeric_limits<std::int64_t>::min()).dump(), "-9223372036854775808");
  EXPECT_EQ(Json(0).dump(), "0");
  EXPECT_EQ(Json(-7).dump(), "-7");
}

TEST(JsonDump, DoubleTexts) {
  struct DoubleCase {
    double value;
    const char* text;
  };
  // Whole numbers keep ".0" so that they read back as doubles and not integers. Plain notation
  // runs from 0.0001 up to below 1e16; outside that the text switches to an exponent of at least
  // two digits, as in 1e-05 and 1e+16.
  const DoubleCase cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {3.0, "3.0"},
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.00012, "0.00012"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e21, "1e+21"},
      {12345678901234567890.0, "1.2345678901234567e+19"},
      {1e100, "1e+100"},
      {1e-100, "1e-100"},
      {std::ldexp(1.0, -1074), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-1.5e-7, "-1.5e-07"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(mml::format_json_double(c.value), c.text) << c.text;
}

// Any finite double written and read back must be the same double.
TEST(JsonDump, DoublesRoundTripThroughText) {
  std::mt19937_64 random(20240601);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns spread over all exponents, including very small and very large values
    // that a uniform range would hardly touch. The fixed seed makes failures repeatable.
    std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = mml::format_json_double(value);
    const Json back = Json::parse(text);
    ASSERT_EQ(back.type, Json::Type::Double) << text;
    // Compares the bytes because == treats -0.0 and 0.0 as equal and would miss a lost sign.
    ASSERT_EQ(std::memcmp(&back.double_value, &value, sizeof value), 0) << text;
  }
}

TEST(JsonDump, ParseThenDumpIsCanonical) {
  const Json doc = Json::parse(R"({"b":[1,2.50,"x"],"a":{"d":null,"c":false},"e":-0})");
  // Members are sorted at both levels while the array keeps its order. 2.50 loses its trailing
  // zero, and -0, written without a fraction, is read as an integer and loses its sign.
  EXPECT_EQ(doc.dump(), R"({"a":{"c":false,"d":null},"b":[1,2.5,"x"],"e":0})");
  EXPECT_EQ(Json::parse(doc.dump_indented()).dump(), doc.dump());
}

}  // namespace
