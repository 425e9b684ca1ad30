// An exclusive advisory lock on a folder, shared by every process of the
// machine: flock(2) on a descriptor of the folder itself.
//
// It serialises short read-decide-write sequences over files in that folder
// (judging a lock file stale, removing it and creating the next one) that
// exclusive creation alone cannot make atomic. The lock belongs to the open
// descriptor, so a holder that dies releases it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace mml::platform {

class FolderLock {
 public:
  // Waits until the folder is locked, at most `limit`, and no longer once a
  // stop signal has arrived (platform/stop_signals.h): any process can hold
  // the lock of a folder it may read, for as long as it likes. When the
  // folder cannot be opened or locked in time, the object holds nothing and
  // locked() is false; error() then tells why, unless another holder kept
  // the lock past the limit or a stop came first (0). While another holds
  // it, while_busy is called at every try (every few milliseconds); what it
  // throws ends the wait and leaves the object unmade.
  explicit FolderLock(const std::filesystem::path& folder,
                      std::chrono::milliseconds limit = std::chrono::milliseconds::max(),
                      const std::function<void()>& while_busy = {});
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool locked() const { return fd_ >= 0; }
  // The system's error number of the open or the lock that failed; 0 while
  // locked and when the lock was only busy.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace mml::platform
