// Sealing documents for the server, and the key pin every server key must
// pass before anything is sealed with it.
#include "cloud/envelope.h"

#include <algorithm>

#include "cloud/cloud_client.h"

namespace mml {

// Document order is kept from start to end: the JSON text is compressed once as a whole, and only
// then cut. A single chunk therefore cannot be decompressed by itself.
SealedEnvelope seal_envelope(const Json& document, const RsaPublicKey& key) {
  const std::string text = document.dump();
  const std::vector<std::uint8_t> raw(text.begin(), text.end());
  const std::vector<std::uint8_t> gz = gzip_compress(raw);

  // PKCS#1 v1.5 padding takes 11 bytes of every block.
  const std::size_t piece = key.modulus_bytes > 11 ? key.modulus_bytes - 11 : 1;
  // A 256-byte modulus gives pieces of 245 bytes, so 600 compressed bytes become chunks of 245,
  // 245 and 110. Their order in the array is the only record of the sequence. The fallback piece
  // of 1 keeps the loop below advancing for a tiny modulus.
  Json chunks = Json::array();
  for (std::size_t offset = 0; offset < gz.size(); offset += piece) {
    const std::size_t end = std::min(offset + piece, gz.size());
    const std::vector<std::uint8_t> plain(gz.begin() + static_cast<std::ptrdiff_t>(offset),
                                          gz.begin() + static_cast<std::ptrdiff_t>(end));
    chunks.push_back(base64url_encode(key.encrypt_pkcs1(plain)));
  }

  Json envelope = Json::object();
  envelope.set("algorithm", "RSA-PKCS1-v1_5+GZIP+JSON");
  envelope.set("encoding", "base64url");
  envelope.set("compression", "gzip");
  // Both sizes are taken before encryption; neither counts the base64url text.
  envelope.set("raw_bytes", static_cast<std::int64_t>(raw.size()));
  envelope.set("compressed_bytes", static_cast<std::int64_t>(gz.size()));
  envelope.set("chunks", std::move(chunks));
  return envelope;
}

bool CloudClient::is_pinned_server_key(const std::string& pem) const {
  // The digest covers the normalized text, so the pin has to be computed over that same form.
  const std::string normalized = normalize_line_endings(pem);
  if (normalized.empty()) return false;
  return sha256_hex(normalized) == builtin_server_key_pin();
}

std::string CloudClient::checked_server_public_key(const std::string& pem) const {
  std::string normalized = normalize_line_endings(pem);
  if (normalized.empty()) throw LocalStateError("未收到服务器公钥。");
  if (!is_pinned_server_key(normalized)) {
    throw LocalStateError("服务器公钥校验失败，请确认客户端版本或服务器配置。");
  }
  // Callers get the normalized text, not the PEM they passed in.
  return normalized;
}

}  // namespace mml
