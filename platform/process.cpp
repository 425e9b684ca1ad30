// Process identity and liveness over POSIX: getpid(2), kill(2) with signal 0,
// and /proc: the state letter and start time of /proc/PID/stat, the boot time
// of /proc/stat, the executable /proc/PID/exe (its name and its bytes), the
// command name /proc/PID/comm and the arguments /proc/PID/cmdline.
#include "platform/process.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/file_io.h"

namespace mml::platform {
namespace {

std::string proc_path(std::int64_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// The fields of /proc/PID/stat after the command name, which may itself
// hold ") ", so they start after the last one: the first is the state
// (field 3 of the file). Empty when the file cannot be read.
std::string stat_fields(std::int64_t pid) {
  std::ifstream stat(proc_path(pid, "stat"));
  std::string line;
  if (!stat || !std::getline(stat, line)) return {};
  const std::size_t close = line.rfind(") ");
  if (close == std::string::npos || close + 2 >= line.size()) return {};
  return line.substr(close + 2);
}

// The executable's file name, without the " (deleted)" the system adds once
// the file was replaced; empty when it cannot be read (another user's
// process, a kernel thread).
std::string executable_name(std::int64_t pid) {
  std::error_code ec;
  std::string name = std::filesystem::read_symlink(proc_path(pid, "exe"), ec).filename().string();
  if (ec) return {};
  const std::string deleted = " (deleted)";
  if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0) {
    name.resize(name.size() - deleted.size());
  }
  return name;
}

std::string command_name(std::int64_t pid) {
  std::ifstream comm(proc_path(pid, "comm"));
  std::string name;
  std::getline(comm, name);
  return name;
}

// The boot time in seconds since the epoch, the "btime" line of /proc/stat.
std::optional<long long> boot_time() {
  std::ifstream stat("/proc/stat");
  std::string key;
  long long value = 0;
  while (stat >> key) {
    if (key == "btime" && stat >> value) return value;
    stat.ignore(1 << 20, '\n');
  }
  return std::nullopt;
}

// When the process started, in seconds since the epoch (UTC); nothing when
// there is no such process or the system does not tell. The boot time is
// kept to the second, so the figure may be up to a second early, never late.
std::optional<double> process_start_time(std::int64_t pid) {
  if (pid < 1 || pid > INT32_MAX) return std::nullopt;
  // Field 22, the start in clock ticks after boot, is the 20th after the
  // command name.
  std::istringstream fields(stat_fields(pid));
  std::string field;
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  if (!fields) return std::nullopt;
  const auto boot = boot_time();
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (!boot || ticks_per_second <= 0) return std::nullopt;
  try {
    return static_cast<double>(*boot) + static_cast<double>(std::stoull(field)) / static_cast<double>(ticks_per_second);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The same executable file name where the system shows the executable of
// both (one replaced on disk since it started still counts), else the same
// command name. A /proc mounted with hidepid shows neither for another
// user's process: one that cannot be told from this program counts as it,
// so that a live job of another user is never judged gone.
bool runs_this_program(std::int64_t pid) {
  if (pid < 1 || pid > INT32_MAX) return false;
  const std::int64_t self = current_process_id();
  const std::string theirs = executable_name(pid);
  const std::string ours = executable_name(self);
  if (!theirs.empty() && !ours.empty()) return theirs == ours;
  const std::string their_command = command_name(pid);
  return their_command.empty() || their_command == command_name(self);
}

// Whether the process's arguments (its program left out) hold argument. A
// command line the system does not show counts as holding it, as a program
// that cannot be told does above.
bool carries_argument(std::int64_t pid, std::string_view argument) {
  const auto args = process_command_line(pid);
  if (!args) return true;
  return args->size() > 1 && std::find(args->begin() + 1, args->end(), argument) != args->end();
}

// Whether the process's executable file holds text, read in pieces that
// overlap by the text's length. One the system does not show (another
// user's process, a kernel thread) does not: the program-name rule above
// answers for those.
bool executable_holds(std::int64_t pid, std::string_view text) {
  FileHandle file = FileHandle::open_for_reading(proc_path(pid, "exe"));
  if (!file.valid() || text.empty()) return false;
  std::string window;
  std::vector<char> piece(1 << 20);
  for (;;) {
    const std::int64_t got = file.read(piece.data(), piece.size());
    if (got <= 0) return false;
    window.append(piece.data(), static_cast<std::size_t>(got));
    if (window.find(text) != std::string::npos) return true;
    window.erase(0, window.size() - std::min(window.size(), text.size() - 1));
  }
}

bool is_marked_writer(std::int64_t pid, const RecordWriterMark& mark) {
  if (pid == current_process_id()) return true;
  if (!mark.argument.empty() && carries_argument(pid, mark.argument)) return true;
  if (mark.by_program_name && runs_this_program(pid)) return true;
  return !mark.executable_text.empty() && executable_holds(pid, mark.executable_text);
}

}  // namespace

int current_process_id() { return static_cast<int>(::getpid()); }

bool is_process_alive(std::int64_t pid) {
  if (pid < 1 || pid > INT32_MAX) return false;
  // Signal 0 only checks that the process exists and may be signalled; EPERM
  // means it exists under another user.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // kill() also succeeds for a zombie.
  const std::string fields = stat_fields(pid);
  if (fields.empty()) return true;
  const char state = fields[0];
  return state != 'Z' && state != 'X' && state != 'x';
}

bool is_record_writer_alive(std::int64_t pid, std::optional<std::int64_t> recorded_at, const RecordWriterMark& mark) {
  constexpr double kStartSlackSeconds = 2.0;
  if (!is_process_alive(pid)) return false;
  // The start first: it is cheap, and it settles most ids given again.
  const std::optional<double> started = process_start_time(pid);
  if (recorded_at && started && *started > static_cast<double>(*recorded_at) + kStartSlackSeconds) return false;
  return is_marked_writer(pid, mark);
}

}  // namespace mml::platform
