// Named lock over flock() on a per-user lock file.
#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/app_paths.h"
#include "platform/stop_signals.h"

namespace mml::platform {

NamedLock::NamedLock(const std::string& name) {
  const std::filesystem::path file = named_lock_file(name);
  if (file.empty() || !create_private_folders(file.parent_path())) return;
  // O_NOFOLLOW: a planted symbolic link must not make us create or lock
  // another file.
  do {
    // O_CLOEXEC keeps a program started from here from inheriting the open file, which would hold
    // the lock past this object.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd_ < 0 && errno == EINTR);
}

NamedLock::~NamedLock() {
  unlock();
  if (fd_ >= 0) ::close(fd_);
}

bool NamedLock::try_lock_for(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  // Ownership is not counted: after repeated successful calls, one unlock() releases the lock.
  if (owned_) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      owned_ = true;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    // Checked after the attempt, so a zero timeout still tries once. With 12 ms, tries fall at
    // about 0, 5, 10 and 15 ms, and the last one gives up.
    if (std::chrono::steady_clock::now() >= deadline || stop_requested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void NamedLock::unlock() {
  // The lock file stays on disk: were it removed, a waiter on the old file and a newcomer creating
  // a new one could both own the name.
  if (owned_ && fd_ >= 0) ::flock(fd_, LOCK_UN);
  owned_ = false;
}

}  // namespace mml::platform
