// Error texts that name the file they are about: the system's own text first
// (callers and tests match only on that beginning), then the path and the
// system's reason, e.g. "cannot open input file: /data/a.txt: No such file or
// directory".
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace mml {

// "<what>: <path>: <reason>", the path as path_for_message shows it.
std::string file_error_text(std::string_view what, const std::filesystem::path& path, std::string_view reason);
// The same with the reason of an error number (platform::error_text).
std::string file_error_text(std::string_view what, const std::filesystem::path& path, int error_number);

// The text a user is shown for an error: a file-system error of the C++
// library (whose own text reads "filesystem error: <what>: <reason>
// [<path>]") in the form above, every other error's what() as it is.
std::string error_text(const std::exception& error);

}  // namespace mml
