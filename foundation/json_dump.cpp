// The compact and the indented serialisers of Json.
//
// Output is canonical: members in key order, integers in plain decimal and
// doubles in their shortest round-trip form, built with std::to_chars so that
// the process locale can never turn a decimal point into a comma.
#include "foundation/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace mml {
namespace {

void append_int(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room and its error code needs no check.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_quoted(std::string& out, const std::string& text) {
  out.push_back('"');
  out += escape_json_string(text);
  out.push_back('"');
}

}  // namespace

std::string escape_json_string(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Room for the text plus two bytes; this is only a starting size, and escapes may make the
  // string grow past it.
  out.reserve(text.size() + 2);
  for (const char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the test for
    // control bytes below.
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0x0F]);
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

std::string format_json_double(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Zero is settled here because the sign test further down, value < 0, is false for -0.0 and
  // would lose its sign.
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
  char buffer[64];
  // The magnitude alone is converted, so the text starts with a digit; the sign is added when the
  // output is built.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e_pos)) {
    // Dropping the point leaves bare digits whose place the exponent gives: 1234.5 is
    // "1.2345e+03", so digits is "12345" and exponent 3.
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  const std::string_view exponent_text = sci.substr(e_pos + 1);
  // std::from_chars accepts a leading minus but not a plus, so a plus is stepped over.
  std::from_chars(exponent_text.data() + (exponent_text[0] == '+' ? 1 : 0), exponent_text.data() + exponent_text.size(),
                  exponent);

  std::string out;
  if (value < 0) out.push_back('-');
  // Outside this range the exponent form is used: 1e15 is written out as 1000000000000000.0, while
  // 1e16 gives "1e+16" and 0.00001 gives "1e-05".
  if (exponent < -4 || exponent > 15) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = std::abs(exponent);
    // Pads the exponent to at least two digits.
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    out += "0.";
    // The zeros between the point and the first digit: 0.0012 has digits "12" and exponent -3, so
    // two zeros are added.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // An exponent of n means n + 1 digits before the point: 1234.5 has exponent 3, so "1234" goes
    // before it and "5" after.
    const std::size_t before_point = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() > before_point) {
      out.append(digits, 0, before_point);
      out.push_back('.');
      out.append(digits, before_point, std::string::npos);
    } else {
      out += digits;
      // Fills up to the point with zeros: 1200 has digits "12" and needs four places, so two are
      // added. The ".0" after them makes the parser read the number back as a Double, not an Int.
      out.append(before_point - digits.size(), '0');
      out += ".0";
    }
  }
  return out;
}

std::string Json::dump() const {
  std::string out;
  dump_to(out);
  return out;
}

// Appends to out without clearing it, so nested values all write into the one string.
void Json::dump_to(std::string& out) const {
  switch (type) {
    case Type::Null:
      out += "null";
      break;
    case Type::Bool:
      out += bool_value ? "true" : "false";
      break;
    case Type::Int:
      append_int(out, int_value);
      break;
    case Type::Double:
      out += format_json_double(double_value);
      break;
    case Type::String:
      append_quoted(out, string_value);
      break;
    case Type::Array: {
      out.push_back('[');
      bool first = true;
      for (const Json& element : array_value) {
        if (!first) out.push_back(',');
        first = false;
        element.dump_to(out);
      }
      out.push_back(']');
      break;
    }
    case Type::Object: {
      out.push_back('{');
      bool first = true;
      // The map iterates in the byte order of its keys, which is where the canonical member order
      // comes from; no sorting is needed here.
      for (const auto& [key, member] : object_value) {
        if (!first) out.push_back(',');
        first = false;
        append_quoted(out, key);
        out.push_back(':');
        member.dump_to(out);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string Json::dump_indented() const {
  std::string out;
  dump_indented_to(out, 0);
  return out;
}

// Writes no indentation before its own first line, because the value may follow "key: " on the
// same line; the caller has already placed it. depth is the level of the line this value starts
// on.
void Json::dump_indented_to(std::string& out, int depth) const {
  const bool filled_array = type == Type::Array && !array_value.empty();
  const bool filled_object = type == Type::Object && !object_value.empty();
  // Scalars have no inner lines, and empty containers stay on one line as "[]" or "{}".
  if (!filled_array && !filled_object) {
    dump_to(out);
    return;
  }
  // At depth 1 the elements are indented by four spaces and the closing bracket by two, in line
  // with the line that opened it.
  const std::string inner(2 * static_cast<std::size_t>(depth + 1), ' ');
  const std::string closing(2 * static_cast<std::size_t>(depth), ' ');
  bool first = true;
  if (filled_array) {
    out += "[\n";
    for (const Json& element : array_value) {
      if (!first) out += ",\n";
      first = false;
      out += inner;
      element.dump_indented_to(out, depth + 1);
    }
    // The line end belongs to the closing bracket, since separators are written only before later
    // elements and none follows the last.
    out += "\n" + closing + "]";
  } else {
    out += "{\n";
    for (const auto& [key, member] : object_value) {
      if (!first) out += ",\n";
      first = false;
      out += inner;
      append_quoted(out, key);
      out += ": ";
      member.dump_indented_to(out, depth + 1);
    }
    out += "\n" + closing + "}";
  }
}

}  // namespace mml
