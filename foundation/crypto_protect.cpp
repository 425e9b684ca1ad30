// Data protection: blobs bound to the current user account.
#include "foundation/crypto.h"

#include "platform/data_protection.h"

namespace mml {

std::vector<std::uint8_t> dpapi_protect(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> blob;
  if (!platform::protect_data(bytes, blob)) throw CryptoError("CryptProtectData failed");
  return blob;
}

std::vector<std::uint8_t> dpapi_unprotect(const std::vector<std::uint8_t>& blob) {
  std::vector<std::uint8_t> bytes;
  if (!platform::unprotect_data(blob, bytes)) throw CryptoError("CryptUnprotectData failed");
  return bytes;
}

}  // namespace mml
