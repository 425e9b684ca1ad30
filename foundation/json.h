// The JSON document type every exchange of the system is built from, with its
// parser and its two serialisers.
//
// Objects keep their members ordered by the keys' bytes, and numbers have one
// canonical text, so the same value always serialises to the same bytes. The
// parser reads JSON plus NaN, Infinity and -Infinity and reports every error
// as a fixed text followed by " (char N)", N being the byte offset at which
// the error was raised.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace mml {

// A syntax error of Json::parse: "<text> (char <byte offset>)".
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A tagged value of seven kinds. Every payload is held side by side; only the
// one named by `type` means anything, and operations that test the type
// ignore the others.
class Json {
 public:
  enum class Type : std::int32_t { Null = 0, Bool = 1, Int = 2, Double = 3, String = 4, Array = 5, Object = 6 };
  using Array = std::vector<Json>;
  using Object = std::map<std::string, Json>;

  Type type = Type::Null;
  bool bool_value = false;
  std::int64_t int_value = 0;
  double double_value = 0.0;
  std::string string_value;
  Array array_value;
  Object object_value;

  Json() = default;
  Json(bool value);
  Json(int value);
  Json(std::int64_t value);
  Json(double value);
  Json(const char* value);  // a null pointer gives the empty string
  Json(std::string value);
  Json(Array value);
  Json(Object value);

  Json(const Json& other) = default;
  // The source keeps its type and scalars and is left with empty containers.
  Json(Json&& other) noexcept;
  Json& operator=(const Json& other) = default;
  Json& operator=(Json&& other) noexcept = default;
  ~Json() = default;

  static Json array();
  static Json object();

  bool is_null() const { return type == Type::Null; }
  bool is_array() const { return type == Type::Array; }
  bool is_object() const { return type == Type::Object; }
  bool is_string() const { return type == Type::String; }

  bool as_bool() const;
  // Doubles are truncated toward zero; NaN gives 0 and values outside the
  // 64-bit range give the nearest end of it.
  std::int64_t as_int64() const;
  double as_double() const;
  const std::string& as_string() const { return string_value; }
  const Array& as_array() const { return array_value; }
  const Object& as_object() const { return object_value; }

  // The member's value, or one shared null value when this is not an object
  // or has no such member. Never inserts.
  const Json& operator[](const std::string& key) const;
  bool contains(const std::string& key) const;
  bool get_bool(const std::string& key, bool fallback) const;
  std::int64_t get_int64(const std::string& key, std::int64_t fallback) const;
  std::string get_string(const std::string& key, const std::string& fallback) const;

  // set, set_default and push_back first turn a value of another type into an
  // empty object (array).
  void set(const std::string& key, Json value);
  void set_default(const std::string& key, Json value);
  void push_back(Json value);
  bool erase(const std::string& key);

  // What a "\u" escape of a surrogate without its partner reads as: U+FFFD,
  // or (kept) the surrogate's own three bytes, which no UTF-8 check passes,
  // for a caller that must tell such text from a U+FFFD written as it is
  // (a path, which would otherwise name another file).
  enum class UnpairedSurrogates { replaced, kept };

  // Reads one document; throws JsonError. Nesting deeper than 512 arrays or
  // objects is refused ("Nesting too deep") so hostile input cannot exhaust
  // the stack.
  static Json parse(const std::string& text, UnpairedSurrogates surrogates = UnpairedSurrogates::replaced);

  // Compact text: no blanks, members in key order.
  std::string dump() const;
  void dump_to(std::string& out) const;
  // Two spaces per level; no line end after the document.
  std::string dump_indented() const;
  void dump_indented_to(std::string& out, int depth) const;
};

// The body of a JSON string (without quotes): control bytes escaped, every
// other byte, UTF-8 included, written as it is.
std::string escape_json_string(const std::string& text);

// Shortest round-trip text of a double, with ".0" on integral values and
// exponents outside -4..15; NaN and infinities give "nan", "inf", "-inf".
std::string format_json_double(double value);

// An array of the texts, in order.
Json string_array(const std::vector<std::string>& texts);

// An array of the texts as UTF-8 strings, in order (command and report names
// are held as UTF-32 and leave the process in JSON).
Json utf8_string_array(const std::vector<std::u32string>& texts);

}  // namespace mml
