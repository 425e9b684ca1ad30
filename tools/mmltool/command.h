// mmltool: a developer's window onto the libraries (never shipped).
//
// Each subcommand lives in a cmd_<area>.cpp file and registers itself with
// MML_TOOL_COMMAND. A command reads its arguments (after the subcommand name),
// usually standard input, writes standard output and returns the exit code;
// an exception escaping it prints its message on standard error and exits 1.
//
// A command that stages files (a conversion, a writer, a parse) calls
// mml::platform::handle_stop_signals before it starts, as the program's own
// entries do: from then until the tool exits, SIGTERM, SIGINT, SIGHUP and
// SIGPIPE (its output's reader gone) only ask it to stop, and a file-size limit fails a write instead of killing the
// tool, so the command ends through the code that removes what it staged,
// and a signal after its output is written leaves its exit code as it was.
// Commands that only read keep the default actions, so a read of standard
// input still ends at SIGTERM.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mmltool {

using Args = std::vector<std::string>;
using CommandFn = std::function<int(const Args&)>;

// Registers a subcommand; returns true so it can initialise a static. The
// usage is the command's arguments, after its name; further lines, when it
// has any, explain them, and only "mmltool COMMAND --help" shows those.
bool register_command(const std::string& name, const std::string& usage, CommandFn fn);

// Whole standard input as bytes.
std::string read_stdin();
// Writes bytes to standard output unchanged.
void write_stdout(const std::string& bytes);
// Whole file as bytes; throws std::runtime_error naming the file.
std::string read_file(const std::string& path);

// Writes one line to standard error at once.
void write_stderr_line(const std::string& line);
// "PROGRESS <percent, four decimals> <text>": how a command says its
// progress on standard error.
std::string progress_line(double percent, const std::u32string& text);

// The StopCheck (engine/stop_check.h) of a command that handles the stop signals:
// throws Stopped naming the signal once one arrived.
void throw_if_stopped();

}  // namespace mmltool

#define MML_TOOL_CONCAT2(a, b) a##b
#define MML_TOOL_CONCAT(a, b) MML_TOOL_CONCAT2(a, b)
#define MML_TOOL_COMMAND(name, usage, fn) \
  static const bool MML_TOOL_CONCAT(mml_tool_registered_, __LINE__) = ::mmltool::register_command(name, usage, fn)
