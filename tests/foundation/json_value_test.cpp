// The JSON value: conversions of the accessors, lookups that never insert,
// and mutators that change a value's kind.
#include "foundation/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using mml::Json;

// A lookup on an array, on null, or for an absent key returns a reference to the same null object.
// Comparing addresses proves that no new element is made for a miss.
TEST(JsonValue, MissesShareOneNullValue) {
  const Json array = Json::array();
  const Json null;
  Json object = Json::object();
  object.set("present", Json(1));
  const Json& a = array["k"];
  const Json& b = null["k"];
  const Json& c = object["absent"];
  EXPECT_TRUE(a.is_null());
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(&a, &c);
  EXPECT_FALSE(object.contains("absent"));  // the lookup inserted nothing
  EXPECT_EQ(object.as_object().size(), 1u);
}

// Calling set on a non-object, or push_back on a non-array, discards the old content: the 5 is
// gone, and the object's member "k" does not survive as an array element.
TEST(JsonValue, MutatorsTurnOtherKindsIntoContainers) {
  Json number(5);
  number.set("k", Json("v"));
  EXPECT_TRUE(number.is_object());
  EXPECT_EQ(number.as_int64(), 0);
  EXPECT_EQ(number.get_string("k", ""), "v");

  Json object = Json::object();
  object.set("k", Json(1));
  object.push_back(Json(true));
  ASSERT_TRUE(object.is_array());
  ASSERT_EQ(object.as_array().size(), 1u);
  EXPECT_TRUE(object.as_array()[0].as_bool());
}

TEST(JsonValue, SetReplacesSetDefaultKeepsEraseReports) {
  // Starts as null, so the first set also has to make it an object.
  Json doc;
  doc.set("k", Json(1));
  doc.set("k", Json(2));
  doc.set_default("k", Json(3));
  doc.set_default("new", Json(4));
  EXPECT_EQ(doc["k"].as_int64(), 2);
  EXPECT_EQ(doc["new"].as_int64(), 4);
  EXPECT_TRUE(doc.erase("k"));
  EXPECT_FALSE(doc.erase("k"));
  // Unlike set, erase on a number simply reports false.
  EXPECT_FALSE(Json(1).erase("k"));
}

TEST(JsonValue, GetWithFallbackFollowsEachKindsRule) {
  Json doc;
  doc.set("t", Json(true));
  doc.set("f", Json(false));
  doc.set("i", Json(std::int64_t{-42}));
  doc.set("min", Json(std::numeric_limits<std::int64_t>::min()));
  doc.set("d", Json(1.0));
  doc.set("neg", Json(-2.9));
  doc.set("s", Json("true"));
  doc.set("n", Json());

  EXPECT_TRUE(doc.get_bool("t", false));
  EXPECT_TRUE(doc.get_bool("i", false));
  EXPECT_FALSE(doc.get_bool("d", false));  // doubles give the fallback
  EXPECT_TRUE(doc.get_bool("s", true));
  EXPECT_FALSE(doc.get_bool("missing", false));

  // True counts as 1 here, although as_int64 on a bool gives 0. Doubles are cut toward zero, so
  // -2.9 gives -2, while strings and null give the fallback.
  EXPECT_EQ(doc.get_int64("t", 9), 1);
  EXPECT_EQ(doc.get_int64("neg", 9), -2);
  EXPECT_EQ(doc.get_int64("s", 9), 9);
  EXPECT_EQ(doc.get_int64("n", 9), 9);

  EXPECT_EQ(doc.get_string("f", "x"), "False");
  EXPECT_EQ(doc.get_string("t", "x"), "True");
  EXPECT_EQ(doc.get_string("i", "x"), "-42");
  // The minimum has no positive counterpart in 64 bits, so forming its digits by negating it first
  // would overflow.
  EXPECT_EQ(doc.get_string("min", "x"), "-9223372036854775808");
  EXPECT_EQ(doc.get_string("d", "x"), "x");
  EXPECT_EQ(doc.get_string("s", "x"), "true");

  EXPECT_EQ(Json(1).get_string("i", "fallback"), "fallback");  // not an object
}

// The accessors take no fallback: a kind they do not convert gives false, 0 or 0.0, even for
// strings that spell out a value.
TEST(JsonValue, AccessorsConvertAcrossKinds) {
  EXPECT_FALSE(Json("true").as_bool());
  EXPECT_TRUE(Json(7).as_bool());
  EXPECT_EQ(Json(2.9).as_int64(), 2);
  EXPECT_EQ(Json(-2.9).as_int64(), -2);
  EXPECT_EQ(Json(true).as_int64(), 0);
  EXPECT_DOUBLE_EQ(Json(3).as_double(), 3.0);
  EXPECT_DOUBLE_EQ(Json("3").as_double(), 0.0);
  // Doubles that fit no 64-bit integer are pinned instead of being undefined.
  EXPECT_EQ(Json(std::nan("")).as_int64(), 0);
  EXPECT_EQ(Json(1e300).as_int64(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(Json(-1e300).as_int64(), std::numeric_limits<std::int64_t>::min());
  // The lower bound, -2 to the power 63, is exactly representable as a double and converts without
  // being pinned.
  EXPECT_EQ(Json(-9223372036854775808.0).as_int64(), std::numeric_limits<std::int64_t>::min());
}

TEST(JsonValue, MembersAreOrderedByKeyBytes) {
  Json doc;
  // Keys compare as unsigned bytes: B is 0x42, a is 0x61, b is 0x62 and the accented letter starts
  // with 0xC3. Signed comparison would put that last key first.
  for (const char* key : {"b", "a", "B", "\xC3\xA9"}) doc.set(key, Json());
  std::string order;
  for (const auto& [key, value] : doc.as_object()) order += key + ",";
  EXPECT_EQ(order, "B,a,b,\xC3\xA9,");
}

// The standard leaves a moved-from string's content unspecified; Json promises more, keeping the
// kind and leaving the payload empty.
TEST(JsonValue, MovedFromValueKeepsItsKindWithEmptyPayload) {
  Json text("abc");
  Json taken(std::move(text));
  EXPECT_EQ(taken.as_string(), "abc");
  EXPECT_TRUE(text.is_string());
  EXPECT_EQ(text.as_string(), "");

  Json list = Json::array();
  list.push_back(Json(1));
  Json moved(std::move(list));
  EXPECT_TRUE(list.is_array());
  EXPECT_TRUE(list.as_array().empty());
}

TEST(JsonValue, CopiesAreDeep) {
  Json original;
  original.set("inner", Json::array());
  Json copy = original;
  // This is a separate value, not a reference, so the push reaches copy only through the set
  // below.
  Json inner = copy["inner"];
  inner.push_back(Json(1));
  copy.set("inner", inner);
  EXPECT_TRUE(original["inner"].as_array().empty());
  EXPECT_EQ(copy["inner"].as_array().size(), 1u);
}

TEST(JsonValue, NullPointerTextIsEmptyString) {
  const char* none = nullptr;
  // Building a std::string from a null pointer is undefined, so the constructor must handle null
  // itself. The kind check also rules out the pointer being taken as a bool.
  const Json value(none);
  EXPECT_TRUE(value.is_string());
  EXPECT_EQ(value.as_string(), "");
}

}  // namespace
