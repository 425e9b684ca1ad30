// Atomic replacement of a file over POSIX calls.
#include "platform/gui/file_replace.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"

namespace mml::platform {

bool replace_file_bytes(const QString& path, const QByteArray& bytes, int mode) {
  const QFileInfo info(path);
  const std::string target = QFile::encodeName(info.absoluteFilePath()).toStdString();
  const std::string folder = QFile::encodeName(info.absolutePath()).toStdString();
  std::string temp = folder + "/." + QFile::encodeName(info.fileName()).toStdString() + ".XXXXXX";

  if (mode < 0) {
    struct stat st {};
    mode = ::stat(target.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  if (mode >= 0) {
    ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ok = ::fchmod(fd, 0644 & ~mask) == 0;
  }
  ok = ok && write_all_to_descriptor(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace mml::platform
