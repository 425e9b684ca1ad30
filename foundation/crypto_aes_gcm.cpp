// AES-256-GCM: argument checks in their fixed order, the data layout
// (ciphertext followed by the 16-byte tag) and the failure messages.
#include "foundation/crypto.h"

namespace mml {

// Each direction is one pass: the nonce length is checked, the raw key is imported into a handle
// that lives for that call alone, and one platform call handles the whole message. Encryption
// writes the tag straight behind the ciphertext, and decryption finds it again by counting back
// from the end. A negative status from the platform layer ends the call with a CryptoError, so a
// returned vector is a complete result.
AesKeyHandle import_aes256_key(const std::vector<std::uint8_t>& key) {
  if (key.size() != platform::kAes256KeySize) throw CryptoError("AES-256 key must be 32 bytes");
  const platform::Status opened = platform::open_aes_gcm();
  if (opened < 0) throw_platform_error("BCryptOpenAlgorithmProvider(AES)", opened);
  platform::AesKey* handle = nullptr;
  const platform::Status status = platform::import_aes_key(key.data(), key.size(), &handle);
  if (status < 0) throw_platform_error("BCryptImportKey(AES)", status);
  // From here the handle's deleter destroys the key, also when a later step throws.
  return AesKeyHandle(handle);
}

std::vector<std::uint8_t> aes256_gcm_encrypt(const std::vector<std::uint8_t>& key,
                                             const std::vector<std::uint8_t>& nonce,
                                             const std::vector<std::uint8_t>& plaintext,
                                             const std::vector<std::uint8_t>& aad) {
  if (nonce.size() != platform::kGcmNonceSize) throw CryptoError("GCM nonce must be 12 bytes");
  const AesKeyHandle handle = import_aes256_key(key);
  // One buffer takes both outputs: 20 bytes of plaintext give 36, with the tag written from offset
  // 20. An empty plaintext gives the tag alone.
  std::vector<std::uint8_t> out(plaintext.size() + platform::kGcmTagSize, 0);
  const platform::Status status =
      platform::aes_gcm_encrypt(handle.get(), nonce.data(), nonce.size(), aad.data(), aad.size(), plaintext.data(),
                                plaintext.size(), out.data(), out.data() + plaintext.size());
  if (status < 0) throw_platform_error("BCryptEncrypt(AES-GCM)", status);
  return out;
}

std::vector<std::uint8_t> aes256_gcm_decrypt(const std::vector<std::uint8_t>& key,
                                             const std::vector<std::uint8_t>& nonce,
                                             const std::vector<std::uint8_t>& ciphertext_and_tag,
                                             const std::vector<std::uint8_t>& aad) {
  if (nonce.size() != platform::kGcmNonceSize) throw CryptoError("GCM nonce must be 12 bytes");
  // Keeps the unsigned subtraction below from wrapping; exactly 16 bytes pass and stand for an
  // empty message.
  if (ciphertext_and_tag.size() < platform::kGcmTagSize) throw CryptoError("GCM ciphertext too short");
  const AesKeyHandle handle = import_aes256_key(key);
  const std::size_t size = ciphertext_and_tag.size() - platform::kGcmTagSize;
  std::vector<std::uint8_t> plain(size, 0);
  const platform::Status status =
      platform::aes_gcm_decrypt(handle.get(), nonce.data(), nonce.size(), aad.data(), aad.size(),
                                ciphertext_and_tag.data(), size, plain.data(), ciphertext_and_tag.data() + size);
  // Thrown before `plain` is returned, so the caller gets no bytes of a message whose tag did not
  // match.
  if (status < 0) throw_platform_error("BCryptDecrypt(AES-GCM)", status);
  return plain;
}

}  // namespace mml
