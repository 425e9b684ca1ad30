// Atomic replacement of a file, for paths and bytes in Qt's types.
#include "platform/gui/file_replace.h"

#include <QFile>
#include <QFileInfo>

#include <string>
#include <string_view>
#include <sys/stat.h>

#include "platform/file_replace.h"

namespace mml::platform {

bool replace_file_bytes(const QString& path, const QByteArray& bytes, int mode) {
  const QFileInfo info(path);
  const std::string target = QFile::encodeName(info.absoluteFilePath()).toStdString();

  FileReplaceOptions options;
  if (mode < 0) {
    struct stat st {};
    // A failed stat, as for a path that does not exist yet, leaves mode at -1 and so leads to the
    // new-file default below. The mask 07777 drops the file-type bits and keeps setuid, setgid and
    // sticky.
    mode = ::stat(target.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
  if (mode >= 0) {
    options.exact_mode = static_cast<unsigned>(mode);
  } else {
    // umask can only be read by setting it, so the second call puts the old mask back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A mask of 077 gives 0600; 022 leaves 0644.
    options.exact_mode = 0644 & ~mask;
  }
  std::error_code ec;
  return replace_file_content(target, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                              options, ec) == FileReplaceResult::kReplaced;
}

}  // namespace mml::platform
