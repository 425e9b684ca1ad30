// Per-user data protection: blobs that only the same user account can open.
//
// Linux has no system service for this, so each user gets a 32-byte master
// secret in "<config>/tabrix/data_protection/master.key" (<config> is
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config), the file of
// mode 0600 inside folders of mode 0700. The secret is created once and
// atomically: a racing process either publishes its complete file or adopts
// the one that won, so all processes of a user share one secret. A master
// file that exists but is malformed is never replaced, because everything
// protected under it would become unreadable; protection fails instead.
//
// A blob is the magic "MMLDP1", a 12-byte nonce and the AES-256-GCM output
// (ciphertext and tag) under a key derived from the secret with HKDF-SHA256;
// the magic is authenticated too. This guards against other users of the
// machine (file permissions), not against processes of the same user.
#pragma once

#include <cstdint>
#include <vector>

namespace mml::platform {

// Each returns false on any failure (no master secret, damaged or foreign
// blob, cryptographic failure) and leaves out empty then.
bool protect_data(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out);
bool unprotect_data(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& out);

}  // namespace mml::platform
