// The crypto toolkit: the error type shared by every cryptographic failure,
// random bytes and identifiers, SHA-256, AES-256-GCM, base64, RSA public-key
// encryption, gzip and per-user data protection.
//
// A failed platform call throws mml::CryptoError with the text
// "OPERATION failed (NTSTATUS 0x<status>)", followed by ": " and the
// platform library's own reason when it gave one; argument and format
// failures throw fixed texts. Every function may run on any thread at once.
#pragma once

#include "platform/crypto.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mml {

class CryptoError : public std::runtime_error {
 public:
  explicit CryptoError(const std::string& message) : std::runtime_error(message) {}
};

// Throws CryptoError "<operation> failed (NTSTATUS 0x<status>)", the status as
// unsigned 32-bit lower-case hexadecimal without leading zeros.
[[noreturn]] void throw_cng_error(const char* operation, platform::Status status);
// The same for a status just returned by a platform call: a status that
// leaves the cause open (kStatusUnsuccessful) is followed by ": " and the
// platform library's reason, so a broken installation can be told from a
// bad input.
[[noreturn]] void throw_platform_error(const char* operation, platform::Status status);

// ---- Random values and hashing ----

std::vector<std::uint8_t> random_bytes(std::size_t n);
// 2n lower-case hexadecimal digits of n random bytes.
std::string random_hex(std::size_t n);
// A version-4 UUID as 32 lower-case hexadecimal digits without dashes.
std::string uuid4_hex();

std::vector<std::uint8_t> sha256_digest(const void* data, std::size_t size);
std::string sha256_hex_bytes(const void* data, std::size_t size);
std::string sha256_hex(const std::string& text);
// 64 hexadecimal digits of the file's content; an empty string when the path
// is not a regular file, the file cannot be opened or read to its end, or
// hashing fails. Never throws.
std::string sha256_file_hex(const std::filesystem::path& path) noexcept;

// SHA-256 of bytes that arrive piece by piece (a file read or a download
// streamed to disk). Never throws.
class Sha256Hasher {
 public:
  // False once hashing has failed; the digest is then empty.
  bool update(const void* data, std::size_t size) noexcept;
  // 64 hexadecimal digits of everything passed in; empty after a failure.
  std::string finish_hex() noexcept;

 private:
  platform::Sha256Stream stream;
  bool ok = stream.status() >= 0;
};

// ---- AES-256-GCM ----

struct AesKeyDeleter {
  void operator()(platform::AesKey* key) const noexcept { platform::destroy_aes_key(key); }
};
using AesKeyHandle = std::unique_ptr<platform::AesKey, AesKeyDeleter>;

// Throws "AES-256 key must be 32 bytes" for any other length.
AesKeyHandle import_aes256_key(const std::vector<std::uint8_t>& key);

// Returns the ciphertext (the plaintext's length) followed by the 16-byte tag.
// Checks the nonce (12 bytes) before the key.
std::vector<std::uint8_t> aes256_gcm_encrypt(const std::vector<std::uint8_t>& key,
                                             const std::vector<std::uint8_t>& nonce,
                                             const std::vector<std::uint8_t>& plaintext,
                                             const std::vector<std::uint8_t>& aad);
// Takes the ciphertext followed by the tag. Checks the nonce, then the minimum
// length (16), then the key; a tag mismatch throws
// "BCryptDecrypt(AES-GCM) failed (NTSTATUS 0xc000a002)".
std::vector<std::uint8_t> aes256_gcm_decrypt(const std::vector<std::uint8_t>& key,
                                             const std::vector<std::uint8_t>& nonce,
                                             const std::vector<std::uint8_t>& ciphertext_and_tag,
                                             const std::vector<std::uint8_t>& aad);

// ---- Base64 ----

// Lenient decoding of both alphabets: blanks and '=' are skipped anywhere,
// trailing bits that do not make a byte are dropped; any other byte throws
// "invalid base64 character".
std::vector<std::uint8_t> base64_decode(const std::string& text);
std::vector<std::uint8_t> decode_base64_chars(const std::string& text);
// Standard alphabet with '=' padding.
std::string base64_encode(const std::vector<std::uint8_t>& bytes);
// URL alphabet ('-', '_') without padding.
std::string base64url_encode(const std::vector<std::uint8_t>& bytes);
// Padded text in the standard or the URL alphabet.
std::string base64_encode_with_alphabet(const std::vector<std::uint8_t>& bytes, bool url);

// ---- RSA public keys ----

// Big-endian unsigned integers without leading zero bytes (at least one byte).
struct RsaPublicNumbers {
  std::vector<std::uint8_t> modulus;
  std::vector<std::uint8_t> exponent;
};

// The DER body of a PEM text (any label).
std::vector<std::uint8_t> pem_decode(const std::string& pem);
// PKCS#1 RSAPublicKey; throws "invalid RSA public key".
RsaPublicNumbers parse_pkcs1_public_key(const std::vector<std::uint8_t>& der);
// SubjectPublicKeyInfo holding an rsaEncryption key.
RsaPublicNumbers parse_spki_public_key(const std::vector<std::uint8_t>& der);
// The process's RSA provider, opened on first use.
const platform::RsaProvider* rsa_algorithm();

// An imported RSA public key; move-only.
struct RsaPublicKey {
  platform::RsaKey* handle = nullptr;  // null when moved from
  std::size_t modulus_bytes = 0;       // length of the modulus in bytes
  std::size_t modulus_bits = 0;        // significant bits of the modulus

  RsaPublicKey() = default;
  RsaPublicKey(platform::RsaKey* key, std::size_t bytes, std::size_t bits)
      : handle(key), modulus_bytes(bytes), modulus_bits(bits) {}
  ~RsaPublicKey();
  RsaPublicKey(RsaPublicKey&& other) noexcept;
  RsaPublicKey& operator=(RsaPublicKey&& other) noexcept;
  RsaPublicKey(const RsaPublicKey&) = delete;
  RsaPublicKey& operator=(const RsaPublicKey&) = delete;

  // RSAES-PKCS1-v1_5 with random padding; the result is modulus_bytes long.
  // A plaintext longer than modulus_bytes - 11 throws CryptoError.
  std::vector<std::uint8_t> encrypt_pkcs1(const std::vector<std::uint8_t>& plaintext) const;
};

// Reads "PUBLIC KEY" (SubjectPublicKeyInfo) or "RSA PUBLIC KEY" (PKCS#1) PEM.
RsaPublicKey import_rsa_public_key_pem(const std::string& pem);

// ---- Gzip and data protection ----

// One gzip member (RFC 1952) of the input, deflated at level 9.
std::vector<std::uint8_t> gzip_compress(const std::vector<std::uint8_t>& bytes);

// Binds bytes to the current user account; throws "CryptProtectData failed".
std::vector<std::uint8_t> dpapi_protect(const std::vector<std::uint8_t>& bytes);
// Reverses dpapi_protect; a damaged blob or one of another user throws
// "CryptUnprotectData failed".
std::vector<std::uint8_t> dpapi_unprotect(const std::vector<std::uint8_t>& blob);

}  // namespace mml
