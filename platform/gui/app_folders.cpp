// The GUI's folders over the platform's application-data lookup.
#include "platform/gui/app_folders.h"

#include <QFile>

#include "platform/app_paths.h"

namespace mml::platform {

namespace {

QString path_text(const std::optional<std::filesystem::path>& path) {
  if (!path) return QString();
  return QFile::decodeName(QByteArray::fromStdString(path->string()));
}

}  // namespace

QString roaming_app_data_path() { return path_text(roaming_app_data_folder()); }

QString settings_file_path() { return path_text(settings_file()); }

}  // namespace mml::platform
