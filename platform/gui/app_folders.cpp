// The GUI's folders over the platform's application-data lookup.
#include "platform/gui/app_folders.h"

#include <QFile>

#include "platform/app_paths.h"

namespace mml::platform {

QString roaming_app_data_path() {
  const auto folder = roaming_app_data_folder();
  if (!folder) return QString();
  return QFile::decodeName(QByteArray::fromStdString(folder->string()));
}

QString settings_file_path() {
  const auto file = settings_file();
  if (!file) return QString();
  return QFile::decodeName(QByteArray::fromStdString(file->string()));
}

}  // namespace mml::platform
