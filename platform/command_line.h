// The command line of the running process, as the kernel recorded it.
//
// Arguments are raw bytes: whatever the caller passed to exec, which need not
// be UTF-8. Reading /proc/self/cmdline rather than argv keeps this usable
// from anywhere in the program, as the platform's own command-line query is.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mml::platform {

// Element 0 is the program as it was started; nothing when the command line
// cannot be read.
std::optional<std::vector<std::string>> process_command_line();

}  // namespace mml::platform
