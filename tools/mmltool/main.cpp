// mmltool dispatcher: finds the subcommand and runs it, or prints its usage
// for "mmltool COMMAND --help".
#include "command.h"

#include "engine/stop_check.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "foundation/version.h"
#include "platform/standard_streams.h"
#include "platform/stop_signals.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

namespace mmltool {
namespace {

struct Entry {
  std::string usage;
  CommandFn fn;
};

std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> commands;
  return commands;
}

}  // namespace

bool register_command(const std::string& name, const std::string& usage, CommandFn fn) {
  registry()[name] = Entry{usage, std::move(fn)};
  return true;
}

std::string read_stdin() {
  std::ios::sync_with_stdio(false);
  std::string data((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  return data;
}

void write_stdout(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_stderr_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

std::string progress_line(double percent, const std::u32string& text) {
  char number[32];
  std::snprintf(number, sizeof number, "%.4f", percent);
  return std::string("PROGRESS ") + number + " " + mml::utf32_to_utf8(text);
}

void throw_if_stopped() {
  if (mml::platform::stop_requested()) {
    throw mml::Stopped(std::string("stopped by ") + mml::platform::stop_signal_name());
  }
}

}  // namespace mmltool

int main(int argc, char** argv) {
  // Before anything opens a file: an output must never become standard error.
  mml::platform::hold_standard_descriptors_open();
  auto& commands = mmltool::registry();
  if (argc < 2 || std::string(argv[1]) == "--help") {
    // Asked for, the list is the answer (standard output); without a
    // command it is the error's text.
    std::FILE* out = argc < 2 ? stderr : stdout;
    std::fprintf(out, "usage: mmltool COMMAND [ARGS]\n");
    for (const auto& [name, entry] : commands) {
      // Each command on one line: its arguments, without the lines that
      // explain them (mmltool COMMAND --help).
      const std::string arguments = entry.usage.substr(0, entry.usage.find('\n'));
      std::fprintf(out, "  %s%s%s\n", name.c_str(), arguments.empty() ? "" : " ", arguments.c_str());
    }
    return argc < 2 ? 1 : 0;
  }
  const std::string name = argv[1];
  if (name == "--version" || name == "version") {
    std::printf("%s\n", mml::kAppVersion);
    return 0;
  }
  auto it = commands.find(name);
  if (it == commands.end()) {
    std::fprintf(stderr, "mmltool: unknown command '%s'\n", name.c_str());
    return 1;
  }
  mmltool::Args args(argv + 2, argv + argc);
  if (args.size() == 1 && args[0] == "--help") {
    std::printf("usage: mmltool %s %s\n", name.c_str(), it->second.usage.c_str());
    return 0;
  }
  try {
    return it->second.fn(args);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", mml::error_text(e).c_str());
    return 1;
  }
}
