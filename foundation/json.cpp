// The JSON value: constructors, accessors with their conversion rules, member
// lookup and mutators. Reading and writing text live in json_parse.cpp and
// json_dump.cpp.
#include "foundation/json.h"

#include "foundation/encoding.h"
#include "foundation/text_helpers.h"

#include <cmath>
#include <limits>
#include <utility>

namespace mml {
namespace {

// Double to integer, truncating toward zero. NaN and values outside the
// 64-bit range would be undefined behaviour in a plain cast, so they are
// pinned: NaN to 0, the rest to the nearest end of the range.
std::int64_t truncate_double(double value) {
  // NaN has to be caught first: it fails both range tests below and would otherwise reach the
  // cast.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or above it does not fit.
  constexpr double kTwo63 = 9223372036854775808.0;
  // The test is >= because the largest 64-bit integer is 2^63 - 1, which no double holds exactly;
  // 2^63 itself is already one too many.
  if (value >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  // Strictly less here, since -2^63 is itself a valid 64-bit integer and can go through the cast.
  if (value < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

Json::Json(bool value) : type(Type::Bool), bool_value(value) {}
// Without this overload a plain int would convert equally well to bool, std::int64_t or double,
// and the call would be ambiguous.
Json::Json(int value) : type(Type::Int), int_value(value) {}
Json::Json(std::int64_t value) : type(Type::Int), int_value(value) {}
Json::Json(double value) : type(Type::Double), double_value(value) {}
// Keeps string literals away from the bool constructor: a pointer converts to bool by a built-in
// conversion, which C++ prefers to building a std::string.
Json::Json(const char* value) : type(Type::String), string_value(value ? value : "") {}
Json::Json(std::string value) : type(Type::String), string_value(std::move(value)) {}
Json::Json(Array value) : type(Type::Array), array_value(std::move(value)) {}
Json::Json(Object value) : type(Type::Object), object_value(std::move(value)) {}

Json::Json(Json&& other) noexcept
    : type(other.type),
      bool_value(other.bool_value),
      int_value(other.int_value),
      double_value(other.double_value),
      string_value(std::move(other.string_value)),
      array_value(std::move(other.array_value)),
      object_value(std::move(other.object_value)) {
  // A moved-from string or container is only guaranteed to be valid, not empty, so the clears are
  // what make the source's emptiness certain.
  other.string_value.clear();
  other.array_value.clear();
  other.object_value.clear();
}

Json Json::array() { return Json(Array{}); }
Json Json::object() { return Json(Object{}); }

// Only Bool and Int can give true; a Double gives false even when it is not zero, and so does a
// String.
bool Json::as_bool() const {
  if (type == Type::Bool) return bool_value;
  if (type == Type::Int) return int_value != 0;
  return false;
}

// A Bool gives 0 here, even when true, whereas get_int64 turns a true member into 1.
std::int64_t Json::as_int64() const {
  if (type == Type::Int) return int_value;
  if (type == Type::Double) return truncate_double(double_value);
  return 0;
}

double Json::as_double() const {
  if (type == Type::Double) return double_value;
  // Integers beyond 2^53 in magnitude may be rounded to a neighbouring double.
  if (type == Type::Int) return static_cast<double>(int_value);
  return 0.0;
}

const Json& Json::operator[](const std::string& key) const {
  // The result is a reference, so the null for a missing member must outlive the call; chained
  // lookups such as a["x"]["y"] therefore work when "x" is absent.
  static const Json shared_null;
  if (type != Type::Object) return shared_null;
  const auto it = object_value.find(key);
  return it == object_value.end() ? shared_null : it->second;
}

// Tells a member that is present but null from a missing one, which operator[] cannot.
bool Json::contains(const std::string& key) const {
  return type == Type::Object && object_value.find(key) != object_value.end();
}

bool Json::get_bool(const std::string& key, bool fallback) const {
  const Json& member = (*this)[key];
  if (member.type == Type::Bool) return member.bool_value;
  if (member.type == Type::Int) return member.int_value != 0;
  return fallback;
}

// The fallback covers a missing member as well as null, strings and containers; the string "12" is
// not read as a number.
std::int64_t Json::get_int64(const std::string& key, std::int64_t fallback) const {
  const Json& member = (*this)[key];
  switch (member.type) {
    case Type::Bool:
      return member.bool_value ? 1 : 0;
    case Type::Int:
      return member.int_value;
    case Type::Double:
      return truncate_double(member.double_value);
    default:
      return fallback;
  }
}

// A Double yields the fallback rather than its text, and a Bool reads "True" or "False", unlike
// the lower-case words that dump writes.
std::string Json::get_string(const std::string& key, const std::string& fallback) const {
  const Json& member = (*this)[key];
  switch (member.type) {
    case Type::Bool:
      return member.bool_value ? "True" : "False";
    case Type::Int:
      return decimal_text(member.int_value);
    case Type::String:
      return member.string_value;
    default:
      return fallback;
  }
}

// An existing member is overwritten. When the type changes, the old payload stays in its own
// field, ignored because type no longer names it.
void Json::set(const std::string& key, Json value) {
  if (type != Type::Object) {
    type = Type::Object;
    object_value.clear();
  }
  object_value.insert_or_assign(key, std::move(value));
}

void Json::set_default(const std::string& key, Json value) {
  if (type != Type::Object) {
    type = Type::Object;
    object_value.clear();
  }
  // try_emplace leaves an existing member alone, even one whose value is null.
  object_value.try_emplace(key, std::move(value));
}

void Json::push_back(Json value) {
  if (type != Type::Array) {
    type = Type::Array;
    array_value.clear();
  }
  array_value.push_back(std::move(value));
}

// True only if a member was removed; a value that is not an object is left as it is, not converted
// as in set.
bool Json::erase(const std::string& key) {
  if (type != Type::Object) return false;
  return object_value.erase(key) != 0;
}

Json string_array(const std::vector<std::string>& texts) {
  Json array = Json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

Json utf8_string_array(const std::vector<std::u32string>& texts) {
  Json array = Json::array();
  for (const auto& text : texts) array.push_back(Json(utf32_to_utf8(text)));
  return array;
}

}  // namespace mml
