// Process identity and liveness over POSIX: getpid(2) and kill(2) with signal 0.
#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace mml::platform {

int current_process_id() { return static_cast<int>(::getpid()); }

bool is_process_alive(std::int64_t pid) {
  if (pid < 1 || pid > INT32_MAX) return false;
  // Signal 0 only checks that the process exists and may be signalled; EPERM
  // means it exists under another user.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace mml::platform
