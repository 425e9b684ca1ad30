// Qt strings at the edge of the GUI: widgets hand back QString, every other
// layer works in UTF-8.
#pragma once

#include <string>

class QLineEdit;
class QString;

namespace mml::ui {

// QString's UTF-16 text as UTF-8 bytes, as Qt encodes it (a lone surrogate
// becomes "?").
std::string qstring_to_utf8(const QString& text);

// A line edit's text as UTF-8 with space, tab, CR and LF trimmed; empty
// without an edit.
std::string field_text(const QLineEdit* edit);

}  // namespace mml::ui
