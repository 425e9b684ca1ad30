// Short paths through a folder's descriptor (see short_path.h).
#include "platform/short_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mml::platform {

ShortPathFolder::ShortPathFolder(const std::filesystem::path& folder) {
  // O_PATH needs no read permission on the folder, only the search
  // permission that making an entry in it needs anyway.
  fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  const std::string link = "/proc/self/fd/" + std::to_string(fd_);
  // Only a /proc that leads back to this very folder will do.
  struct stat held {};
  struct stat through_link {};
  if (::fstat(fd_, &held) == 0 && ::stat(link.c_str(), &through_link) == 0 && held.st_dev == through_link.st_dev &&
      held.st_ino == through_link.st_ino) {
    prefix_ = link + "/";
  }
}

ShortPathFolder::~ShortPathFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ShortPathFolder::entry_path(const std::filesystem::path& name) const {
  if (prefix_.empty()) return {};
  return prefix_ + name.native();
}

}  // namespace mml::platform
