// File, folder and file-system flushes over fsync(2), fdatasync(2),
// syncfs(2) and sync_file_range(2).
#include "platform/file_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace mml::platform {

namespace {

std::atomic<bool> flushes_skipped{false};

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer. Read access is enough, as fsync
// and syncfs need no descriptor open for writing.
int open_for_sync(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool finish(int fd, int result) {
  // Saved across the close, which may change errno: after a false the caller reads the reason of
  // the failed flush from it.
  const int error = result == 0 ? 0 : errno;
  ::close(fd);
  errno = error;
  return result == 0;
}

}  // namespace

void set_flushes_skipped_for_testing(bool skipped) { flushes_skipped.store(skipped); }

bool flushes_skipped_for_testing() { return flushes_skipped.load(std::memory_order_relaxed); }

bool sync_entry(const std::filesystem::path& path) {
  if (flushes_skipped_for_testing()) return true;
  const int fd = open_for_sync(path);
  if (fd < 0) return false;
  struct stat st {};
  // Where fstat fails the kind is unknown, and the fuller fsync below is used.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return finish(fd, sync_data(fd) ? 0 : -1);
  return finish(fd, ::fsync(fd));
}

bool sync_data(int fd) {
  if (flushes_skipped_for_testing()) return true;
  return ::fdatasync(fd) == 0;
}

void start_writeback(int fd, std::int64_t offset, std::int64_t length) {
  // To sync_file_range a length of 0 means everything up to the end of the file, so it is stopped
  // here.
  if (fd < 0 || length <= 0 || flushes_skipped_for_testing()) return;
  ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

bool sync_file_system(const std::filesystem::path& path) {
  if (flushes_skipped_for_testing()) return true;
  const int fd = open_for_sync(path);
  if (fd < 0) return false;
  return finish(fd, ::syncfs(fd));
}

}  // namespace mml::platform
