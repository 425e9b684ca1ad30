// Cryptographic primitives the crypto toolkit builds on: random bytes,
// SHA-256, AES-256-GCM, HKDF and RSA PKCS#1 v1.5 public-key encryption.
// Backed by OpenSSL 3 libcrypto here.
//
// Every call reports an NTSTATUS-style status (negative = failure), so that
// the toolkit's messages read the same whichever platform runs underneath:
//   kStatusSuccess          (0)           the call succeeded
//   kStatusAuthTagMismatch  (0xC000A002)  an authenticated decryption found a
//                                         tag that does not match
//   kStatusInvalidParameter (0xC000000D)  an argument the platform refuses: a
//                                         key or nonce of the wrong length, a
//                                         plaintext too long for the RSA key,
//                                         RSA numbers outside the usable range
//   kStatusUnsuccessful     (0xC0000001)  anything else the library reports
//
// For kStatusUnsuccessful the library's own reason is kept on the calling
// thread (take_failure_reason), since the status alone cannot say what broke.
//
// Keys are opaque handles owned by the caller; no handle is shared between
// calls, so every function may run on any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mml::platform {

using Status = std::int32_t;

inline constexpr Status kStatusSuccess = 0;
inline constexpr Status kStatusUnsuccessful = static_cast<Status>(0xC0000001u);
inline constexpr Status kStatusInvalidParameter = static_cast<Status>(0xC000000Du);
inline constexpr Status kStatusAuthTagMismatch = static_cast<Status>(0xC000A002u);

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// The library's words for the last kStatusUnsuccessful this thread got from
// these functions ("error:...:reason"), or empty when it gave none. Handed
// over once: the call clears it.
std::string take_failure_reason();

// Fills buf with n bytes from the system's cryptographic random source.
Status random_fill(void* buf, std::size_t n);

// SHA-256 of data in one call.
Status sha256(const void* data, std::size_t size, std::uint8_t digest[kSha256Size]);

// Incremental SHA-256, for files hashed piece by piece.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  Status status() const { return status_; }  // of construction
  Status update(const void* data, std::size_t size);
  Status finish(std::uint8_t digest[kSha256Size]);

 private:
  void* ctx_ = nullptr;
  Status status_ = kStatusUnsuccessful;
};

// The AES-256-GCM cipher; looked up once per process. A failure leaves
// nothing behind, so a later call tries again.
Status open_aes_gcm();

// An imported AES-256 key. The key bytes live in memory that is wiped when
// the key is destroyed.
struct AesKey;
Status import_aes_key(const std::uint8_t* key, std::size_t key_size, AesKey** out);
void destroy_aes_key(AesKey* key);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag. out has room for size
// bytes. Decryption checks the tag and writes nothing usable on a mismatch.
Status aes_gcm_encrypt(const AesKey* key, const std::uint8_t* nonce, std::size_t nonce_size,
                       const std::uint8_t* aad, std::size_t aad_size, const std::uint8_t* in,
                       std::size_t size, std::uint8_t* out, std::uint8_t tag[kGcmTagSize]);
Status aes_gcm_decrypt(const AesKey* key, const std::uint8_t* nonce, std::size_t nonce_size,
                       const std::uint8_t* aad, std::size_t aad_size, const std::uint8_t* in,
                       std::size_t size, std::uint8_t* out, const std::uint8_t tag[kGcmTagSize]);

// HKDF with SHA-256 (RFC 5869): out_size bytes from the secret, salt and info.
Status hkdf_sha256(const std::uint8_t* secret, std::size_t secret_size, const std::uint8_t* salt,
                   std::size_t salt_size, const std::uint8_t* info, std::size_t info_size,
                   std::uint8_t* out, std::size_t out_size);

// The RSA algorithm; looked up once per process, retried after a failure.
struct RsaProvider;
Status open_rsa(const RsaProvider** out);

// An RSA public key made from its big-endian modulus and public exponent.
struct RsaKey;
Status import_rsa_public_key(const RsaProvider* provider, const std::uint8_t* modulus,
                             std::size_t modulus_size, const std::uint8_t* exponent,
                             std::size_t exponent_size, RsaKey** out);
void destroy_rsa_key(RsaKey* key);

// RSAES-PKCS1-v1_5 encryption with random padding. With out null only the
// output size is reported in *written; otherwise out has out_capacity bytes
// and *written receives the ciphertext length. A plaintext longer than the
// modulus size minus 11 is refused with kStatusInvalidParameter.
Status rsa_encrypt_pkcs1(const RsaKey* key, const std::uint8_t* in, std::size_t size,
                         std::uint8_t* out, std::size_t out_capacity, std::size_t* written);

}  // namespace mml::platform
