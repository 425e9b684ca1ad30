// RSA public keys: the PEM armour and the DER structures (PKCS#1
// RSAPublicKey and SubjectPublicKeyInfo) are read here, so their failures
// carry the toolkit's own messages; only the numbers go to the platform.
#include "foundation/crypto.h"

#include <cstring>

namespace mml {
namespace {

// The content of one DER element inside [0, size) of data.
struct Element {
  // Offsets count from the data pointer handed to read_element, so one element's end() is where
  // its next sibling starts, and a container's start is where its first child does.
  std::size_t start = 0;
  std::size_t length = 0;
  std::size_t end() const { return start + length; }
};

// Reads the element with the given tag at pos; the tag, its length bytes and
// its content must all lie inside the enclosing data (before limit).
bool read_element(const std::uint8_t* data, std::size_t pos, std::size_t limit, std::uint8_t tag, Element& out) {
  // The first test also keeps limit - pos from wrapping. out is written only on success.
  if (pos >= limit || limit - pos < 2 || data[pos] != tag) return false;
  std::size_t at = pos + 1;
  const std::uint8_t first = data[at++];
  std::size_t length = first;
  // Below 0x80 the byte is the length itself; otherwise its low seven bits count the big-endian
  // length bytes that follow. 82 01 0A gives count 2 and length 0x010A = 266.
  if (first >= 0x80) {
    // Long form with 1 to 4 length bytes; indefinite length (0x80) is refused.
    const std::size_t count = first & 0x7F;
    if (count < 1 || count > 4 || limit - at < count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[at++];
  }
  // Compared by subtraction, as at never passes limit here, while at + length could wrap for a
  // huge length.
  if (length > limit - at) return false;
  out.start = at;
  out.length = length;
  return true;
}

// DER integers are signed, so a positive value with its top bit set carries a leading zero byte.
// Dropping it turns 00 C1 05 into C1 05.
std::vector<std::uint8_t> unsigned_integer(const std::uint8_t* data, const Element& e) {
  // The last byte is always kept, so zero stays one 00 byte. Writing skip + 1 rather than length -
  // 1 keeps an empty element from wrapping.
  std::size_t skip = 0;
  while (skip + 1 < e.length && data[e.start + skip] == 0) ++skip;
  return std::vector<std::uint8_t>(data + e.start + skip, data + e.end());
}

// Expects a SEQUENCE (0x30) holding two INTEGERs (0x02), modulus first. Each read is limited by
// the sequence's end, not by the buffer's.
RsaPublicNumbers parse_pkcs1(const std::uint8_t* data, std::size_t size) {
  Element seq, modulus, exponent;
  if (!read_element(data, 0, size, 0x30, seq) || !read_element(data, seq.start, seq.end(), 0x02, modulus) ||
      !read_element(data, modulus.end(), seq.end(), 0x02, exponent)) {
    throw CryptoError("invalid RSA public key");
  }
  return RsaPublicNumbers{unsigned_integer(data, modulus), unsigned_integer(data, exponent)};
}

// Object identifier rsaEncryption (1.2.840.113549.1.1.1) with its tag and length.
constexpr std::uint8_t kRsaEncryptionOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

// Bytes after leading zeros times 8, minus the leading zero bits of the top byte.
std::size_t significant_bits(const std::vector<std::uint8_t>& modulus) {
  if (modulus.empty()) return 0;
  std::size_t skip = 0;
  while (skip + 1 < modulus.size() && modulus[skip] == 0) ++skip;
  const std::uint8_t top = modulus[skip];
  // For 01 00 the top byte has seven leading zero bits, giving 2 * 8 - 7 = 9. An all-zero modulus
  // reaches lead 8 and gives 0.
  std::size_t lead = 0;
  while (lead < 8 && (top & (0x80u >> lead)) == 0) ++lead;
  return (modulus.size() - skip) * 8 - lead;
}

}  // namespace

std::vector<std::uint8_t> pem_decode(const std::string& pem) {
  const std::size_t begin = pem.size() > 10 ? pem.find("-----BEGIN ") : std::string::npos;
  if (begin == std::string::npos) throw CryptoError("PEM header not found");
  const std::size_t line_end = pem.find('\n', begin);
  if (line_end == std::string::npos) throw CryptoError("PEM body not found");
  // Searching from the header's line end keeps the body range from going negative; the body is
  // what lies between that line break and the footer.
  const std::size_t end = pem.find("-----END ", line_end);
  if (end == std::string::npos) throw CryptoError("PEM footer not found");
  return decode_base64_chars(pem.substr(line_end + 1, end - line_end - 1));
}

RsaPublicNumbers parse_pkcs1_public_key(const std::vector<std::uint8_t>& der) {
  return parse_pkcs1(der.data(), der.size());
}

// Walks SEQUENCE { algorithm SEQUENCE, BIT STRING }, then hands the bit string's content to
// parse_pkcs1, since it wraps a complete PKCS#1 key.
RsaPublicNumbers parse_spki_public_key(const std::vector<std::uint8_t>& der) {
  const std::uint8_t* data = der.data();
  Element outer, algorithm, bits;
  if (!read_element(data, 0, der.size(), 0x30, outer)) throw CryptoError("invalid SPKI public key");
  if (!read_element(data, outer.start, outer.end(), 0x30, algorithm)) throw CryptoError("invalid SPKI algorithm");
  // The length test must come first: memcmp reads all 11 bytes of the identifier. Whatever follows
  // it in the algorithm element is not examined.
  if (algorithm.length <= 10 ||
      std::memcmp(data + algorithm.start, kRsaEncryptionOid, sizeof(kRsaEncryptionOid)) != 0) {
    throw CryptoError("not an RSA SPKI key");
  }
  // A bit string's first content byte counts the unused bits at its end. A key is whole bytes, so
  // this must be 0, and the empty case is ruled out before reading it.
  if (!read_element(data, algorithm.end(), outer.end(), 0x03, bits) || bits.length == 0 || data[bits.start] != 0) {
    throw CryptoError("invalid SPKI bit string");
  }
  return parse_pkcs1(data + bits.start + 1, bits.length - 1);
}

const platform::RsaProvider* rsa_algorithm() {
  const platform::RsaProvider* provider = nullptr;
  const platform::Status status = platform::open_rsa(&provider);
  if (status < 0) throw_platform_error("BCryptOpenAlgorithmProvider(RSA)", status);
  return provider;
}

RsaPublicKey import_rsa_public_key_pem(const std::string& pem) {
  const std::vector<std::uint8_t> der = pem_decode(pem);
  // The label picks the parser; text without the plain PUBLIC KEY label is read as PKCS#1.
  const bool spki = pem.find("BEGIN PUBLIC KEY") != std::string::npos &&
                    pem.find("BEGIN RSA PUBLIC KEY") == std::string::npos;
  const RsaPublicNumbers numbers = spki ? parse_spki_public_key(der) : parse_pkcs1_public_key(der);
  platform::RsaKey* handle = nullptr;
  const platform::Status status =
      platform::import_rsa_public_key(rsa_algorithm(), numbers.modulus.data(), numbers.modulus.size(),
                                      numbers.exponent.data(), numbers.exponent.size(), &handle);
  if (status < 0) throw_platform_error("BCryptImportKeyPair(public)", status);
  // The returned object takes over the handle and destroys it in its destructor. Leading zeros are
  // already stripped, so the byte count is the modulus's real size.
  return RsaPublicKey(handle, numbers.modulus.size(), significant_bits(numbers.modulus));
}

RsaPublicKey::~RsaPublicKey() {
  if (handle != nullptr) platform::destroy_rsa_key(handle);
}

RsaPublicKey::RsaPublicKey(RsaPublicKey&& other) noexcept
    : handle(other.handle), modulus_bytes(other.modulus_bytes), modulus_bits(other.modulus_bits) {
  // Clearing the source leaves one owner, so the key is destroyed once.
  other.handle = nullptr;
}

RsaPublicKey& RsaPublicKey::operator=(RsaPublicKey&& other) noexcept {
  // Without this test, self-assignment would destroy the key and then keep its dead handle.
  if (this != &other) {
    if (handle != nullptr) platform::destroy_rsa_key(handle);
    handle = other.handle;
    modulus_bytes = other.modulus_bytes;
    modulus_bits = other.modulus_bits;
    other.handle = nullptr;
  }
  return *this;
}

// Calls the platform twice: with no output buffer to learn the size, then with a buffer of that
// size. Either failure throws.
std::vector<std::uint8_t> RsaPublicKey::encrypt_pkcs1(const std::vector<std::uint8_t>& plaintext) const {
  std::size_t size = 0;
  platform::Status status = platform::rsa_encrypt_pkcs1(handle, plaintext.data(), plaintext.size(), nullptr, 0, &size);
  if (status < 0) throw_platform_error("BCryptEncrypt(size)", status);
  std::vector<std::uint8_t> out(size, 0);
  status = platform::rsa_encrypt_pkcs1(handle, plaintext.data(), plaintext.size(), out.data(), out.size(), &size);
  if (status < 0) throw_platform_error("BCryptEncrypt", status);
  // The second call sets size again, so the buffer is trimmed to what was reported as written.
  out.resize(size);
  return out;
}

}  // namespace mml
