// The process environment over getenv.
#include "platform/environment.h"

#include <cstdlib>

namespace mml::platform {

std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace mml::platform
