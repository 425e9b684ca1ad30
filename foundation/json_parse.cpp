// Json::parse: JSON plus NaN, Infinity and -Infinity, in one forward pass.
//
// Error texts and the positions they report are part of the system's
// interface (callers show and log them), so each step raises its error at a
// precisely defined byte offset. Numbers are read without the C locale
// machinery: a comma-decimal locale must not change what a document means.
#include "foundation/json.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "foundation/encoding.h"

namespace mml {

// The state of one parse call: the text and the current byte offset.
class JsonParser {
 public:
  JsonParser(const std::string& text, Json::UnpairedSurrogates surrogates) : text_(text), surrogates_(surrogates) {}

  Json parse_document() {
    skip_whitespace();
    Json value = parse_value();
    skip_whitespace();
    if (pos_ != text_.size()) fail("Extra data");
    return value;
  }

 private:
  // Deep enough for any document the system exchanges; shallow enough that
  // the recursion stays far from the end of a worker thread's stack.
  static constexpr int kMaxDepth = 512;

  const std::string& text_;
  const Json::UnpairedSurrogates surrogates_;
  std::size_t pos_ = 0;
  int depth_ = 0;

  // The byte at pos, NUL at the end of the text.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }

  [[noreturn]] void fail(const std::string& message) const {
    throw JsonError(message + " (char " + std::to_string(pos_) + ")");
  }

  void skip_whitespace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  void expect(char c) {
    if (peek() != c) fail(std::string("Expecting '") + c + "'");
    ++pos_;
  }

  void expect_literal(const char* word) {
    const std::string_view w(word);
    if (text_.compare(pos_, w.size(), w) != 0) fail("Expecting value");
    pos_ += w.size();
  }

  Json parse_value() {
    switch (peek()) {
      case '"':
        return Json(parse_string());
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return parse_number();
      case 'I':
        expect_literal("Infinity");
        return Json(std::numeric_limits<double>::infinity());
      case 'N':
        expect_literal("NaN");
        return Json(std::numeric_limits<double>::quiet_NaN());
      case '[':
        return parse_array();
      case '{':
        return parse_object();
      case 't':
        expect_literal("true");
        return Json(true);
      case 'f':
        expect_literal("false");
        return Json(false);
      case 'n':
        expect_literal("null");
        return Json();
      default:
        break;
    }
    fail("Expecting value");
  }

  void enter_container() {
    // pos is still at the opening bracket that would go too deep.
    if (++depth_ > kMaxDepth) fail("Nesting too deep");
  }

  Json parse_array() {
    enter_container();
    ++pos_;
    Json result = Json::array();
    skip_whitespace();
    if (peek() == ']') {
      ++pos_;
      --depth_;
      return result;
    }
    for (;;) {
      skip_whitespace();
      result.array_value.push_back(parse_value());
      skip_whitespace();
      if (at_end()) fail("Expecting ',' delimiter");
      const char c = text_[pos_];
      if (c == ',') {
        ++pos_;
        continue;
      }
      if (c == ']') {
        ++pos_;
        break;
      }
      fail("Expecting ',' delimiter");
    }
    --depth_;
    return result;
  }

  Json parse_object() {
    enter_container();
    ++pos_;
    Json result = Json::object();
    skip_whitespace();
    if (peek() == '}') {
      ++pos_;
      --depth_;
      return result;
    }
    for (;;) {
      skip_whitespace();
      if (at_end() || text_[pos_] != '"') fail("Expecting property name enclosed in double quotes");
      std::string key = parse_string();
      skip_whitespace();
      expect(':');
      skip_whitespace();
      Json value = parse_value();
      result.object_value.insert_or_assign(std::move(key), std::move(value));
      skip_whitespace();
      const char c = peek();
      if (c == ',') {
        ++pos_;
        continue;
      }
      if (c == '}') {
        ++pos_;
        break;
      }
      fail("Expecting ',' delimiter");
    }
    --depth_;
    return result;
  }

  std::string parse_string() {
    ++pos_;  // the opening quotation mark
    std::string out;
    for (;;) {
      // Copy plain bytes in one go.
      const std::size_t start = pos_;
      while (pos_ < text_.size()) {
        const auto b = static_cast<unsigned char>(text_[pos_]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        ++pos_;
      }
      out.append(text_, start, pos_ - start);
      if (at_end()) fail("Unterminated string");
      const auto b = static_cast<unsigned char>(text_[pos_]);
      ++pos_;
      if (b == '"') return out;
      if (b < 0x20) fail("Invalid control character");
      // A backslash: pos ends up two past it whatever follows, even when the
      // text ends right after it.
      const char escape = peek();
      ++pos_;
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out.push_back(escape);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u':
          parse_unicode_escape(out);
          break;
        default:
          fail("Invalid \\escape");
      }
    }
  }

  // Four hexadecimal digits at pos.
  std::uint32_t read_hex4() {
    if (text_.size() - pos_ < 4) fail("Invalid \\uXXXX escape");
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_];
      ++pos_;
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        fail("Invalid \\uXXXX escape");
      }
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  // A surrogate that finds no partner: U+FFFD, or its own three bytes.
  void append_unpaired(std::string& out, std::uint32_t surrogate) const {
    append_utf8_code_point(out, surrogates_ == Json::UnpairedSurrogates::kept ? surrogate : 0xFFFD);
  }

  // After "\u": appends one code point; a surrogate pair is joined, and every
  // half that finds no partner goes through append_unpaired.
  void parse_unicode_escape(std::string& out) {
    const std::uint32_t u = read_hex4();
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (text_.size() - pos_ >= 2 && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
        pos_ += 2;
        const std::uint32_t v = read_hex4();
        if (v >= 0xDC00 && v <= 0xDFFF) {
          append_utf8_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          return;
        }
        append_unpaired(out, u);
        if (v >= 0xD800 && v <= 0xDFFF) {
          append_unpaired(out, v);
        } else {
          append_utf8_code_point(out, v);
        }
        return;
      }
      append_unpaired(out, u);
      return;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {
      append_unpaired(out, u);
    } else {
      append_utf8_code_point(out, u);
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  Json parse_number() {
    const std::size_t start = pos_;
    bool fractional = false;
    if (peek() == '-') ++pos_;
    while (is_digit(peek())) ++pos_;
    if (peek() == '.') {
      fractional = true;
      ++pos_;
      while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      fractional = true;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      while (is_digit(peek())) ++pos_;
    }
    const std::size_t length = pos_ - start;
    if (length == 1 && text_[start] == '-') {
      if (peek() == 'I') {
        expect_literal("Infinity");
        return Json(-std::numeric_limits<double>::infinity());
      }
      fail("Expecting value");
    }
    const char* first = text_.data() + start;
    const char* last = first + length;
    if (!fractional) {
      const bool negative = *first == '-';
      // The magnitude may reach 2^63 for a negative value.
      const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
      std::uint64_t magnitude = 0;
      bool fits = true;
      for (const char* p = negative ? first + 1 : first; p < last; ++p) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        if (magnitude > (limit - digit) / 10) {
          fits = false;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
      if (fits) {
        return Json(negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude));
      }
    }
    // std::from_chars follows the C conversion's syntax (a trailing "e", "e+"
    // or "." is left unread) but never looks at the locale.
    double value = 0.0;
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || result.ptr == first) fail("Invalid number");
    return Json(value);
  }
};

Json Json::parse(const std::string& text, UnpairedSurrogates surrogates) {
  return JsonParser(text, surrogates).parse_document();
}

}  // namespace mml
