// Qt strings to UTF-8.
#include "ui/qt_text.h"

#include <QByteArray>
#include <QString>

namespace mml::ui {

std::string qstring_to_utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace mml::ui
