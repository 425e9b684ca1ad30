// Qt strings reach the other layers as UTF-8.
#include "ui/qt_text.h"

#include <gtest/gtest.h>

#include <QString>

// Runs a table of QStrings through qstring_to_utf8 and compares the results byte for byte; a
// failing row reports its name and the rest still run.
TEST(QtText, QStringBecomesUtf8) {
  struct Case {
    const char* name;
    QString text;
    // A std::string carries its length, so bytes after an embedded NUL are compared too.
    std::string utf8;
  };
  const Case cases[] = {
      {"empty", QString(), ""},
      {"ascii", QStringLiteral("RETCODE = 0"), "RETCODE = 0"},
      {"chinese", QString::fromUtf8("\xE5\x91\xBD\xE4\xBB\xA4"), "\xE5\x91\xBD\xE4\xBB\xA4"},
      {"outside the BMP", QString::fromUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80"},
      {"embedded NUL kept", QString::fromUtf8("a\0b", 3), std::string("a\0b", 3)},
      {"lone surrogate becomes a question mark", QString(QChar(0xD800)), "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(mml::ui::qstring_to_utf8(c.text), c.utf8) << c.name;
}
