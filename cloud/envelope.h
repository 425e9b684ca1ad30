// The sealed request envelope: a JSON document, gzip-compressed, cut into
// pieces that fit one RSA block each, every piece encrypted with the server's
// public key (PKCS#1 v1.5) and written in base64url. Only the server can
// open it.
#pragma once

#include "foundation/crypto.h"
#include "foundation/json.h"

namespace mml {

// {"algorithm", "chunks", "compressed_bytes", "compression", "encoding",
//  "raw_bytes"}; see seal_envelope.
using SealedEnvelope = Json;

// Throws CryptoError when compression or encryption fails.
SealedEnvelope seal_envelope(const Json& document, const RsaPublicKey& key);

}  // namespace mml
