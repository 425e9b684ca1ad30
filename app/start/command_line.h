// The command line of the program and the roads main takes from it: the
// integration channel, the usage error of a half integration pair, the
// refusal of direct parsing, the help, the version, or the graphical
// application.
#pragma once

#include <string>
#include <vector>

namespace mml::app {

struct CommandLineOptions {
  std::string integration_request;
  std::string integration_response;
  std::string input;
  std::string screenshot;
  std::string skin;
  bool version = false;
  bool help = false;
};

// The process's arguments as UTF-8; an argument that is not UTF-8 becomes
// empty. Element 0 is the program; empty when the command line is unreadable.
std::vector<std::string> utf8_command_line_args();

// Options from args[1] on; a value option takes the next argument whatever
// it holds, later occurrences win, anything unknown is skipped.
CommandLineOptions scan_command_line(const std::vector<std::string>& args);

// What "--help" prints: the options, in Chinese, lines ending in LF.
std::string command_line_help_text();

// The fixed refusal document of "--input", indented.
std::string direct_cli_refusal_text();

// The roads of main after the crash handlers are installed; the exit code.
int run_command_line(int argc, char** argv, const std::vector<std::string>& args);

}  // namespace mml::app
