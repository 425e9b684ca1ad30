// Process identity and liveness over POSIX: getpid(2), kill(2) with signal 0,
// and the state letter of /proc/PID/stat.
#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace mml::platform {

int current_process_id() { return static_cast<int>(::getpid()); }

bool is_process_alive(std::int64_t pid) {
  if (pid < 1 || pid > INT32_MAX) return false;
  // Signal 0 only checks that the process exists and may be signalled; EPERM
  // means it exists under another user.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // kill() also succeeds for a zombie. The state follows the command name,
  // which may itself hold ") ", so look after the last one.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(") ");
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace mml::platform
