// The product's built-in cloud constants: the server origin, the server
// public key and its pin. Kept in a translation unit of its own so that test
// executables link a twin aimed at their local test server instead; nothing
// at run time can change these values.
//
// The origin is under the reserved ".invalid" name, so no real host ever
// receives traffic from this build. The private half of the key pair was not
// kept.
#include "cloud/cloud_constants.h"

namespace mml {

const std::string& default_server_origin() {
  static const std::string origin = "https://cloud.tabrix.invalid";
  return origin;
}

const std::string& builtin_server_public_key_pem() {
  static const std::string pem =
    "-----BEGIN RSA PUBLIC KEY-----\n"
    "MIIBCgKCAQEA0/rHrUvGzvL3COb4WnPxxHPPBZylq/jcZiIYt5udwCTNLQ5iRCrw\n"
    "qKyoc4RP0oWvrSA6bfx485zYjBpiQoBDIKiFecX/gSkR/bNy+dnLPE0sePQulzBH\n"
    "1vZFLbg8I2WLFe3yMG6xq9zUQNlKYIMkwhNZaqgStjuBhyKlFgppoifrd0TjGKNv\n"
    "Rt5C9QHA4oyOADNlNsB3KVgTXfpU5dMmHSPq4JWEQ7oKcoH5X7Y5J5DTDX/Bx1vw\n"
    "Yo1ro1O/mPjWXWqkDrJBIxCETy5DRwbVFgDhYTejNzyXKkqAWcy21AJWBrLtwcyn\n"
    "lyHqKRfCW6qSsh19JqMCIwLpNLuH4H1bvwIDAQAB\n"
    "-----END RSA PUBLIC KEY-----";
  return pem;
}

const std::string& builtin_server_key_pin() {
  static const std::string pin = "94a0dc5b10f4d5e9543c348513afee2802eb9658fef458f28cb3aa8017f54099";
  return pin;
}

const std::string& trusted_ca_file() {
  static const std::string none;
  return none;
}

}  // namespace mml
