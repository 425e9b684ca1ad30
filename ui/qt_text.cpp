// Qt strings to UTF-8, and the trimmed text of a line edit.
#include "ui/qt_text.h"

#include <QByteArray>
#include <QLineEdit>
#include <QString>

#include "foundation/text_helpers.h"

namespace mml::ui {

std::string qstring_to_utf8(const QString& text) { return text.toUtf8().toStdString(); }

std::string field_text(const QLineEdit* edit) {
  return edit ? trim_space_tab_newline(qstring_to_utf8(edit->text())) : std::string();
}

}  // namespace mml::ui
