// The JSON parser: values it reads, and the exact text and position of every
// error, which callers show and log.
#include "foundation/json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <string>

namespace {

using mml::Json;
using mml::JsonError;

// Turns the outcome of a parse into one string, so a table row can compare the whole message.
// Input that parses gives "(parsed)", which matches no expected error, so wrongly accepted text
// shows up as a mismatch. Only JsonError is caught; another exception type escapes and fails the
// test.
std::string error_of(const std::string& text) {
  try {
    Json::parse(text);
  } catch (const JsonError& e) {
    return e.what();
  }
  return "(parsed)";
}

// The text is a std::string because one row holds a NUL byte, where a C string would end early.
struct ErrorCase {
  const char* name;
  std::string text;
  const char* error;
};

TEST(JsonParse, ErrorTextsAndPositions) {
  const ErrorCase cases[] = {
      {"empty text", "", "Expecting value (char 0)"},
      {"blanks only", " \t\r\n", "Expecting value (char 4)"},
      {"byte-order mark is not blank", "\xEF\xBB\xBF{}", "Expecting value (char 0)"},
      {"unclosed array", "[1,2", "Expecting ',' delimiter (char 4)"},
      {"missing colon", "{\"a\" 1}", "Expecting ':' (char 5)"},
      {"extra data", "[1] x", "Extra data (char 4)"},
      {"raw tab in string", "[\"ab\tc\"]", "Invalid control character (char 5)"},
      {"raw tab at offset 3", "\"ab\t\"", "Invalid control character (char 4)"},
      {"overflowing double", "1e999", "Invalid number (char 5)"},
      {"lone minus", "-x", "Expecting value (char 1)"},
      {"minus at end", "-", "Expecting value (char 1)"},
      {"minus before a wrong word", "-Inf", "Expecting value (char 1)"},
      {"text after a number", "12Infinity", "Extra data (char 2)"},
      {"word cut short", "tru", "Expecting value (char 0)"},
      {"word misspelt inside array", "[nul]", "Expecting value (char 1)"},
      {"word followed by a letter", "truex", "Extra data (char 4)"},
      {"trailing comma in array", "[1,]", "Expecting value (char 3)"},
      {"trailing comma in object", "{\"a\":1,}", "Expecting property name enclosed in double quotes (char 7)"},
      {"unquoted key", "{a:1}", "Expecting property name enclosed in double quotes (char 1)"},
      {"object cut after comma", "{\"a\":1,", "Expecting property name enclosed in double quotes (char 7)"},
      {"object cut after member", "{\"a\":1", "Expecting ',' delimiter (char 6)"},
      {"object without separator", "{\"a\":1 \"b\":2}", "Expecting ',' delimiter (char 7)"},
      {"unterminated string", "\"abc", "Unterminated string (char 4)"},
      {"unknown escape", "\"a\\x\"", "Invalid \\escape (char 4)"},
      {"backslash at the end", "\"a\\", "Invalid \\escape (char 4)"},
      {"short unicode escape", "\"\\u12", "Invalid \\uXXXX escape (char 3)"},
      {"bad hex digit", "\"\\u12x4\"", "Invalid \\uXXXX escape (char 6)"},
      {"bad hex in low half", "\"\\ud83d\\uZ000\"", "Invalid \\uXXXX escape (char 10)"},
      {"nothing after minus in exponent", "-e5", "Invalid number (char 3)"},
      {"value missing after colon", "{\"a\":}", "Expecting value (char 5)"},
      {"NUL byte stands for nothing", std::string("[\0]", 3), "Expecting value (char 1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.name;
}

TEST(JsonParse, ErrorIsARuntimeErrorAndCopyable) {
  try {
    Json::parse("[");
    FAIL();
  } catch (const std::runtime_error& e) {
    // The downcast is valid only because the parser throws a JsonError here. The copy must carry
    // the message itself, since callers may keep it after the handler ends.
    const JsonError copy(static_cast<const JsonError&>(e));
    EXPECT_STREQ(copy.what(), "Expecting value (char 1)");
  }
}

TEST(JsonParse, NumbersBecomeIntegersOrDoubles) {
  struct NumberCase {
    const char* text;
    Json::Type type;
    double value;
  };
  // Just past either end of the 64-bit range the type changes to Double instead of wrapping. As
  // doubles, 9223372036854775807 and 9223372036854775808 are the same number, so the type column
  // has to tell them apart. An exponent without digits counts as absent but still makes a Double:
  // "1e" is 1.0.
  const NumberCase cases[] = {
      {"9223372036854775807", Json::Type::Int, 9223372036854775807.0},
      {"-9223372036854775808", Json::Type::Int, -9223372036854775808.0},
      {"9223372036854775808", Json::Type::Double, 9223372036854775808.0},
      {"-9223372036854775809", Json::Type::Double, -9223372036854775809.0},
      {"1e5", Json::Type::Double, 100000.0},
      {"-0", Json::Type::Int, 0.0},
      {"007", Json::Type::Int, 7.0},
      {"1e", Json::Type::Double, 1.0},
      {"1e+", Json::Type::Double, 1.0},
      {"1.", Json::Type::Double, 1.0},
      {"-.5", Json::Type::Double, -0.5},
      {"2.5E-3", Json::Type::Double, 0.0025},
      {"5e-324", Json::Type::Double, 4.9406564584124654e-324},
  };
  for (const auto& c : cases) {
    const Json value = Json::parse(c.text);
    EXPECT_EQ(value.type, c.type) << c.text;
    EXPECT_EQ(value.as_double(), c.value) << c.text;
  }
  // Compared as integers, because the loop's double comparison cannot see an error in the last
  // digits.
  EXPECT_EQ(Json::parse("9223372036854775807").as_int64(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(Json::parse("-9223372036854775808").as_int64(), std::numeric_limits<std::int64_t>::min());
  // "-0" is read as an integer, which has no negative zero, while "-0.0" keeps its sign. Equality
  // treats both zeros alike, so the sign bit is examined.
  EXPECT_FALSE(std::signbit(Json::parse("-0").as_double()));
  EXPECT_TRUE(std::signbit(Json::parse("-0.0").as_double()));
}

TEST(JsonParse, NonFiniteWords) {
  EXPECT_EQ(Json::parse("Infinity").as_double(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(Json::parse("-Infinity").as_double(), -std::numeric_limits<double>::infinity());
  // NaN is unequal even to itself, so the type and isnan are tested instead of a value.
  const Json nan = Json::parse(" NaN ");
  EXPECT_EQ(nan.type, Json::Type::Double);
  EXPECT_TRUE(std::isnan(nan.as_double()));
}

TEST(JsonParse, StringEscapes) {
  // kept: what UnpairedSurrogates::kept reads, where it differs (a surrogate
  // without its partner as its own three bytes).
  struct EscapeCase {
    const char* text;
    std::string bytes;
    // Left empty when both modes give the same bytes; the loop then expects bytes in the kept mode
    // too.
    std::string kept = {};
  };
  const EscapeCase cases[] = {
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d")", "\xEF\xBF\xBD", "\xED\xA0\xBD"},
      {R"("\ud83dx")", "\xEF\xBF\xBDx", "\xED\xA0\xBDx"},
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A", "\xED\xA0\xBD" "A"},
      {R"("\ud83d\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xED\xA0\xBD\xED\xA0\xBD"},
      {R"("\ude00")", "\xEF\xBF\xBD", "\xED\xB8\x80"},
      {R"("o\udcff")", "o\xEF\xBF\xBD", "o\xED\xB3\xBF"},
      {R"("\ufffd")", "\xEF\xBF\xBD"},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\u4e2d")", "\xE4\xB8\xAD"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"\"\xE4\xB8\xAD\xFF\"", "\xE4\xB8\xAD\xFF"},  // raw bytes pass unchecked
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Json::parse(c.text).as_string(), c.bytes) << c.text;
    EXPECT_EQ(Json::parse(c.text, Json::UnpairedSurrogates::kept).as_string(), c.kept.empty() ? c.bytes : c.kept)
        << c.text;
  }
}

TEST(JsonParse, ObjectsArraysAndBlanks) {
  // Blanks surround the tokens, and "a" appears twice, so three written members leave two in the
  // object.
  const Json doc = Json::parse(" \r\n{ \"a\" : [ 1 , { } , [ ] ] , \"a\" : 2 , \"b\" : null }\t");
  EXPECT_EQ(doc["a"].as_int64(), 2);  // the last occurrence wins
  EXPECT_TRUE(doc.contains("b"));
  EXPECT_TRUE(doc["b"].is_null());
  EXPECT_EQ(doc.as_object().size(), 2u);
  EXPECT_TRUE(Json::parse("[]").as_array().empty());
  EXPECT_TRUE(Json::parse("{}").is_object());
}

// The parser recurses once per level; a request made of brackets must end in
// an error, not in a crashed stack.
TEST(JsonParse, NestingIsBoundedAt512Levels) {
  const std::string deepest_allowed = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(Json::parse(deepest_allowed).is_array());
  // The 513th bracket sits at offset 512 and is the first one refused.
  EXPECT_EQ(error_of(std::string(513, '[') + std::string(513, ']')), "Nesting too deep (char 512)");
  std::string mixed;
  // Each round adds two levels in six bytes, so 256 rounds reach level 512 at 256 * 6 = 1536
  // bytes, and the next brace is refused there. Objects and arrays therefore share one count.
  for (int i = 0; i < 300; ++i) mixed += "{\"k\":[";
  EXPECT_EQ(error_of(mixed), "Nesting too deep (char 1536)");
  EXPECT_EQ(error_of(std::string(2 * 1024 * 1024, '[')), "Nesting too deep (char 512)");
}

// Numbers must not follow the process locale: a comma-decimal locale would
// otherwise make "1.5" unreadable and write 1.5 as "1,5".
TEST(JsonLocale, CommaDecimalLocaleChangesNothing) {
  // Copied into a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
  ASSERT_NE(set, nullptr) << "the de_DE.UTF-8 locale must be installed (scripts/test generates it)";
  std::locale::global(std::locale("de_DE.UTF-8"));
  const Json doc = Json::parse("[1.5,2e-3,-0.25]");
  // Parsing and writing both happen while the comma locale is active; the checks wait until it is
  // undone, so a failure cannot leave it set for later tests.
  const std::string text = doc.dump();
  // Making the classic locale global also resets the C locale to "C", so the saved C locale has to
  // be put back after this call.
  std::locale::global(std::locale::classic());
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(doc.as_array()[0].as_double(), 1.5);
  EXPECT_EQ(text, "[1.5,0.002,-0.25]");
}

}  // namespace
