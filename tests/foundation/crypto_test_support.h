// What the crypto tests share: the text a call fails with.
#pragma once

#include <functional>
#include <string>

#include "foundation/crypto.h"

namespace mml::testing {

// The CryptoError text `fn` throws, or "(no exception)".
inline std::string message_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const mml::CryptoError& e) {
    return e.what();
  }
  return "(no exception)";
}

}  // namespace mml::testing
