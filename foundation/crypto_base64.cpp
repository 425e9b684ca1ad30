// Base64 in the standard and the URL alphabet. Decoding is lenient (both
// alphabets, blanks and '=' anywhere, trailing bits dropped) because keys and
// server texts arrive in either form; encoding is exact.
#include "foundation/crypto.h"

namespace mml {
namespace {

// Turns bytes into base64 text and back, six bits at a time. Decoding sorts each character through
// sextet and gathers its bits in an accumulator that gives off a byte once eight are there.
// Encoding cuts three-byte groups into four characters and pads the last group; the unpadded URL
// form is that text with its end trimmed. The order of this table must agree with the values
// sextet returns, or text would not decode to the bytes it came from.
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 for a byte to skip, -2 for a byte that is not base64.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  switch (c) {
    case '+': case '-': return 62;
    case '/': case '_': return 63;
    case '\t': case '\n': case '\r': case ' ': case '=': return -1;
    default: return -2;
  }
}

}  // namespace

std::vector<std::uint8_t> decode_base64_chars(const std::string& text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char ch : text) {
    const int v = sextet(static_cast<unsigned char>(ch));
    if (v == -1) continue;
    if (v == -2) throw CryptoError("invalid base64 character");
    // "TQ" gives 19, then 19 * 64 + 16 = 1232 with 12 bits held; 1232 >> 4 is 77, the byte 'M',
    // and four bits stay behind.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps just the bits not yet written, so the accumulator cannot overflow however long the
      // text is.
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

std::vector<std::uint8_t> base64_decode(const std::string& text) { return decode_base64_chars(text); }

std::string base64_encode_with_alphabet(const std::vector<std::uint8_t>& bytes, bool url) {
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(4 * ((n + 2) / 3));
  auto put = [&](std::uint32_t v) {
    char c = kStandard[v & 0x3F];
    if (url && c == '+') c = '-';
    if (url && c == '/') c = '_';
    out.push_back(c);
  };
  for (std::size_t i = 0; i < n; i += 3) {
    const std::uint32_t b0 = bytes[i];
    const std::uint32_t b1 = i + 1 < n ? bytes[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < n ? bytes[i + 2] : 0;
    const std::uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    // put masks to the low six bits, so the higher bits left by these shifts do no harm.
    put(group >> 18);
    put(group >> 12);
    put(group >> 6);
    put(group);
  }
  // The byte 77 alone was written as "TQAA"; its last two characters hold only filler zeros and
  // become "==".
  if (n % 3 == 1) out.replace(out.size() - 2, 2, "==");
  if (n % 3 == 2) out.back() = '=';
  return out;
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes) { return base64_encode_with_alphabet(bytes, false); }

std::string base64url_encode(const std::vector<std::uint8_t>& bytes) {
  std::string out = base64_encode_with_alphabet(bytes, true);
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

}  // namespace mml
