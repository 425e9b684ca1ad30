// Command lines from /proc/<pid>/cmdline: arguments separated by NUL bytes.
#include "platform/command_line.h"

#include <fstream>
#include <iterator>

namespace mml::platform {

namespace {

// Both overloads below read through here: the file is taken whole, then cut at its NUL bytes. A
// file that cannot be opened gives nullopt, an empty one an empty list.
std::optional<std::vector<std::string>> command_line_from(const std::string& proc_file) {
  std::ifstream in(proc_file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, start, end - start);
    // Stepping past the NUL keeps empty arguments and adds none at the end: "a\0\0b\0" moves start
    // 0, 2, 3, 5 and yields "a", "", "b".
    start = end + 1;
  }
  return args;
}

}  // namespace

std::optional<std::vector<std::string>> process_command_line() { return command_line_from("/proc/self/cmdline"); }

std::optional<std::vector<std::string>> process_command_line(std::int64_t pid) {
  return command_line_from("/proc/" + std::to_string(pid) + "/cmdline");
}

}  // namespace mml::platform
