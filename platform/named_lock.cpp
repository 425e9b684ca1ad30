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
namespace {

std::filesystem::path lock_folder() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
    return std::filesystem::path(run);
  }
  if (auto cache = user_cache_folder()) return *cache;
  return {};
}

std::string lock_file_name(std::string name) {
  const std::string prefix = "Local\\";
  if (name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  return name + ".lock";
}

}  // namespace

NamedLock::NamedLock(const std::string& name) {
  const std::filesystem::path folder = lock_folder();
  if (folder.empty() || !create_private_folders(folder)) return;
  const std::filesystem::path file = folder / lock_file_name(name);
  // O_NOFOLLOW: a planted symbolic link must not make us create or lock
  // another file.
  do {
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd_ < 0 && errno == EINTR);
}

NamedLock::~NamedLock() {
  unlock();
  if (fd_ >= 0) ::close(fd_);
}

bool NamedLock::try_lock_for(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  if (owned_) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      owned_ = true;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline || stop_requested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void NamedLock::unlock() {
  if (owned_ && fd_ >= 0) ::flock(fd_, LOCK_UN);
  owned_ = false;
}

}  // namespace mml::platform
