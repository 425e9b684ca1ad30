// The process environment.
#pragma once

#include <string>

namespace mml::platform {

// The value of the environment variable name; empty when it is not set.
std::string environment_text(const char* name);

}  // namespace mml::platform
