// Lock files over open(2) and fcntl(2) open-file-description locks.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>

namespace mml::platform {

namespace {

std::atomic<int> g_failure_for_testing{0};

// A name change under a waiter (the holder removed the file it locked) is
// met by opening the file under the name again, a few times: more means
// others keep taking it, which is only busy.
constexpr int kReopenTries = 8;

struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however long
  return lock;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int lock_without_waiting(int fd) {
  if (const int injected = g_failure_for_testing.load()) {
    errno = injected;
    return -1;
  }
  struct flock lock = whole_file(F_WRLCK);
  int result;
  do {
    result = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  return result;
}

std::string user_name(uid_t uid);

// This machine's name; empty where it has none.
std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The holder's own process id, its user and its machine, a line each, for
// a waiter to name it: a process id means nothing on another machine that
// shares the folder, where it may be some other process of another user. A
// file it may not write (a share that took the lock but refuses the write)
// names nobody.
void write_holder(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n" + user_name(::geteuid()) + "\n" + host_name() + "\n";
  if (::ftruncate(fd, 0) != 0) return;
  [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
}

std::string user_name(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

}  // namespace

FileLock::~FileLock() { release(); }

FileLock::Outcome FileLock::try_lock(const std::filesystem::path& path, unsigned create_mode, long group) {
  release();
  error_ = 0;
  for (int attempt = 0; attempt < kReopenTries; ++attempt) {
    // Never through a link, and a FIFO planted under the name fails to
    // open (ENXIO) rather than blocking.
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, static_cast<mode_t>(create_mode));
    const bool created = fd >= 0;
    const bool existed = fd < 0 && errno == EEXIST;
    if (existed) fd = ::open(path.c_str(), kFlags);
    if (fd < 0) {
      if (existed && errno == ENOENT) continue;  // removed by its holder between the two opens
      error_ = errno;
      return Outcome::kFailed;
    }
    struct stat opened {};
    const bool unknown = ::fstat(fd, &opened) != 0;
    if (unknown || !S_ISREG(opened.st_mode)) {
      error_ = unknown ? errno : EINVAL;
      ::close(fd);
      return Outcome::kFailed;
    }
    // The umask would take the group's or others' write access that the
    // mode gives on purpose, and that access goes to the folder's group: a
    // file of the maker's own group (one of its own, as Debian gives each
    // user) would shut out a colleague who writes the folder through its
    // group, who would then be refused rather than wait.
    if (created) {
      if (group >= 0) [[maybe_unused]] const int moved = ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group));
      ::fchmod(fd, static_cast<mode_t>(create_mode));
    }
    if (lock_without_waiting(fd) != 0) {
      const int error = errno;
      // A lock file made for a lock the system refuses is no one's.
      if (created && error != EAGAIN && error != EACCES) ::unlink(path.c_str());
      ::close(fd);
      if (error == EAGAIN || error == EACCES) return Outcome::kBusy;
      error_ = error;
      return Outcome::kFailed;
    }
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !same_file(named, opened)) {
      ::close(fd);  // the holder before removed it: the lock of a file nobody else will find
      continue;
    }
    // A file that has another name too (a user's file linked here, a copy
    // of the folder made with links) is someone's data, never written: its
    // holder takes this name off it, as a holder may, and makes the next.
    if (named.st_nlink != 1) {
      const bool taken_off = ::unlink(path.c_str()) == 0 || errno == ENOENT;
      const int error = errno;
      ::close(fd);
      if (taken_off) continue;
      // A name this user may not take off (another user's file in a sticky
      // folder, a folder that refuses changes) stays: waiting would never
      // end, as nobody holds it.
      error_ = error;
      return Outcome::kFailed;
    }
    write_holder(fd);
    fd_ = fd;
    path_ = path;
    return Outcome::kLocked;
  }
  return Outcome::kBusy;
}

void FileLock::release() {
  if (fd_ < 0) return;
  struct stat held {};
  struct stat named {};
  if (::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && same_file(held, named) &&
      ::unlink(path_.c_str()) != 0 && held.st_nlink == 1) {
    [[maybe_unused]] const int emptied = ::ftruncate(fd_, 0);
  }
  ::close(fd_);  // closing the last descriptor of the description releases the lock
  fd_ = -1;
}

std::optional<LockHolder> file_lock_holder(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  struct flock probe = whole_file(F_WRLCK);
  char text[512] = {};
  const bool held = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::fcntl(fd, F_OFD_GETLK, &probe) == 0 &&
                    probe.l_type != F_UNLCK;
  const ssize_t length = held ? ::pread(fd, text, sizeof text - 1, 0) : -1;
  ::close(fd);
  if (length <= 0) return std::nullopt;
  std::istringstream lines(std::string(text, static_cast<std::size_t>(length)));
  std::string pid_line, user, host;
  std::getline(lines, pid_line);
  std::getline(lines, user);
  std::getline(lines, host);
  char* end = nullptr;
  const long long pid = std::strtoll(pid_line.c_str(), &end, 10);
  if (end == pid_line.c_str() || pid <= 0) return std::nullopt;
  if (!host.empty() && host != host_name()) return LockHolder{pid, user, host};
  struct stat process {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &process) != 0) return std::nullopt;
  return LockHolder{pid, user_name(process.st_uid), {}};
}

void set_file_lock_failure_for_testing(int error) { g_failure_for_testing.store(error); }

}  // namespace mml::platform
