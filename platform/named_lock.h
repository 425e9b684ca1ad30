// A named lock shared by every process of the same user, standing in for a
// per-logon named mutex.
//
// It is an flock() on a per-user lock file ($XDG_RUNTIME_DIR, else the user's
// cache folder). flock belongs to the open file, so two threads of one process
// holding separate NamedLock objects exclude each other too (fcntl record
// locks would not). A holder that dies releases the lock with its descriptor,
// as an abandoned mutex is released.
#pragma once

#include <chrono>
#include <string>

namespace mml::platform {

class NamedLock {
 public:
  // Opens (creating when needed) the lock file of `name`. A leading "Local\"
  // namespace prefix is dropped. Nothing is locked yet; when the file cannot
  // be opened the object is not valid() and locking always fails.
  explicit NamedLock(const std::string& name);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  bool valid() const { return fd_ >= 0; }
  bool owned() const { return owned_; }

  // Polls for exclusive ownership for at most `timeout`, and no longer once a
  // stop signal has arrived (platform/stop_signals.h); true when owned.
  bool try_lock_for(std::chrono::milliseconds timeout);
  void unlock();

 private:
  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace mml::platform
