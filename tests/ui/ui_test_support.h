// One offscreen QApplication for the whole test process, and a fixture that
// gives each test its own HOME, application-data and XDG folders and starts
// it on the default skin.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

class QWidget;

namespace mml::ui::test {

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The temporary home of this test.
  QString home() const { return home_dir.path(); }
  // The application-data folder ("APPDATA") of this test.
  QString app_data() const { return home_dir.path() + QStringLiteral("/appdata"); }

  QTemporaryDir home_dir;
};

// Processes pending events, deferred deletions included.
void settle();
// The widget rendered offscreen into an image.
QImage grab_image(QWidget* widget);
// A colour string as Qt reads it, for pixel comparisons.
QColor color_of(const char* text);
// Channel distance of two colours (largest of |dr|, |dg|, |db|).
int color_distance(const QColor& a, const QColor& b);

}  // namespace mml::ui::test
