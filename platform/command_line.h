// The command line of the running process, or of another one, as the
// kernel recorded it.
//
// Arguments are raw bytes: whatever the caller passed to exec, which need not
// be UTF-8. Reading /proc/self/cmdline rather than argv keeps this usable
// from anywhere in the program, as the platform's own command-line query is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mml::platform {

// Element 0 is the program as it was started; nothing when the command line
// cannot be read.
std::optional<std::vector<std::string>> process_command_line();

// The same of the process with this id; nothing when the system does not
// tell (no such process, or another user's under a /proc mounted with
// hidepid). A process that has ended but is not reaped yet, and a kernel
// thread, have no arguments at all.
std::optional<std::vector<std::string>> process_command_line(std::int64_t pid);

}  // namespace mml::platform
