// Sealed local blobs: AES-256-GCM under a key of the local key store, with
// the key's id in clear at the front so a blob still opens after the active
// key has changed.
//
//   "MMLST2" | key id (16) | nonce (12) | ciphertext | tag (16)
//
// The magic and key id are the additional authenticated data. Anything not
// starting with the magic is an older plain data-protection blob.
#include <cstring>
#include <mutex>

#include "cloud/cloud_client.h"
#include "foundation/crypto.h"

namespace mml {
namespace {

constexpr char kMagic[] = "MMLST2";
constexpr std::size_t kMagicSize = 6;
constexpr std::size_t kKeyIdSize = 16;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kHeaderSize = kMagicSize + kKeyIdSize;
constexpr std::size_t kMinBlobSize = kHeaderSize + kNonceSize + kTagSize;

bool has_magic(const Bytes& blob) {
  return blob.size() >= kMagicSize && std::memcmp(blob.data(), kMagic, kMagicSize) == 0;
}

Bytes header_of(const std::string& key_id) {
  const std::string header = std::string(kMagic, kMagicSize) + key_id;
  return Bytes(header.begin(), header.end());
}

}  // namespace

Bytes CloudClient::seal_local_blob(const Bytes& plaintext) {
  const LocalKey key = active_local_key();
  const Bytes nonce = random_bytes(kNonceSize);
  const Bytes aad = header_of(key.key_id);
  const Bytes sealed = aes256_gcm_encrypt(key.key, nonce, plaintext, aad);
  Bytes blob = aad;
  blob.insert(blob.end(), nonce.begin(), nonce.end());
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  return blob;
}

Bytes CloudClient::open_local_blob(const Bytes& blob) {
  if (!has_magic(blob)) return dpapi_unprotect(blob);
  if (blob.size() < kMinBlobSize) throw CryptoError("local crypto blob too short");

  const std::string key_id(blob.begin() + kMagicSize, blob.begin() + kHeaderSize);
  const Json keys = load_local_keys();
  Bytes key;
  if (keys["keys"].is_array()) {
    // Only the first entry with the blob's id decides, even when it is bad.
    for (const Json& entry : keys["keys"].as_array()) {
      if (!entry.is_object()) continue;
      if (entry.get_string("key_id", "") != key_id) continue;
      key = base64_decode(entry.get_string("key_b64", ""));
      break;
    }
  }
  if (key.size() != 32) throw CryptoError("local crypto key not found");

  const Bytes nonce(blob.begin() + kHeaderSize, blob.begin() + kHeaderSize + kNonceSize);
  const Bytes sealed(blob.begin() + kHeaderSize + kNonceSize, blob.end());
  return aes256_gcm_decrypt(key, nonce, sealed, header_of(key_id));
}

}  // namespace mml
