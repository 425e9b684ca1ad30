// File, folder and file-system flushes over fsync(2) and syncfs(2).
#include "platform/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace mml::platform {

namespace {

int open_for_sync(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool finish(int fd, int result) {
  const int error = result == 0 ? 0 : errno;
  ::close(fd);
  errno = error;
  return result == 0;
}

}  // namespace

bool sync_entry(const std::filesystem::path& path) {
  const int fd = open_for_sync(path);
  if (fd < 0) return false;
  return finish(fd, ::fsync(fd));
}

bool sync_file_system(const std::filesystem::path& path) {
  const int fd = open_for_sync(path);
  if (fd < 0) return false;
  return finish(fd, ::syncfs(fd));
}

}  // namespace mml::platform
