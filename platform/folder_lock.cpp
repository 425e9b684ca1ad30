// Folder lock over open(O_DIRECTORY) and flock(2).
#include "platform/folder_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

#include "platform/stop_signals.h"

namespace mml::platform {

FolderLock::FolderLock(const std::filesystem::path& folder, std::chrono::milliseconds limit,
                       const std::function<void()>& while_busy) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  // Polled rather than a blocking flock: a blocking call restarted after a
  // signal would never look at the stop flag or the clock.
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error_ = errno;
      ::close(fd);
      return;
    }
    if (stop_requested() ||
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started) >= limit) {
      ::close(fd);
      return;
    }
    if (while_busy) {
      try {
        while_busy();
      } catch (...) {
        ::close(fd);
        throw;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

}  // namespace mml::platform
