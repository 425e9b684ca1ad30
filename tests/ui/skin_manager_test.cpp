// The skin choice: command line, saved setting, switching, signals and menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QStringList>
#include <QStyle>
#include <QWidget>

#include "platform/gui/app_folders.h"
#include "platform/gui/window_manager.h"
#include "ui/active_palette.h"
#include "ui/skin_manager.h"
#include "ui/skin_switch_button.h"
#include "ui_test_support.h"

namespace mml::ui {
namespace {

using test::UiTest;

// Checks how a skin is chosen, stored and announced, and how the skin button's menu presents the
// choice. The manager is a singleton that outlives each test, so tests that use it call init
// before they switch. saved_value and save_value open the settings file through their own
// QSettings, which lets a test see what was really stored and plant a value without going through
// the manager. Both the manager's current skin and the active palette are checked, since a switch
// has to move them together.
QString saved_value() {
  return QSettings(platform::settings_file_path(), QSettings::IniFormat).value("ui/skin").toString();
}

void save_value(const QString& value) {
  QSettings settings(platform::settings_file_path(), QSettings::IniFormat);
  settings.setValue("ui/skin", value);
  settings.sync();
}

class SkinManagerTest : public UiTest {};

// A Qt message handler is a plain function without user data, so the list is reached through this
// global. Null means nothing is being collected.
QStringList* captured_messages = nullptr;

// The offscreen platform's notices about what it cannot do (raise a window,
// grab the keyboard) are its own and never appear on a desktop.
void capture_message(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (captured_messages && !text.startsWith(QStringLiteral("This plugin does not support"))) {
    captured_messages->append(text);
  }
}

TEST_F(SkinManagerTest, SettingsFileLivesUnderTheRoamingFolder) {
  EXPECT_EQ(platform::settings_file_path(), app_data() + "/Corvanta/Tabrix.ini");
  SkinManager::instance().init(QString());
  ASSERT_TRUE(SkinManager::instance().set_skin("violet"));
  QFile file(platform::settings_file_path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // In the INI format the part of "ui/skin" before the slash becomes the section and the rest the
  // key. Reading the raw file pins that layout, which a round trip through QSettings would not.
  EXPECT_TRUE(file.readAll().contains("[ui]\nskin=violet"));
}

TEST_F(SkinManagerTest, SavedValueDecidesTheRestoredSkin) {
  struct Case {
    const char* saved;  // null: nothing saved
    const char* restored;
  };
  // Keys match exactly, so "Forest" counts as unknown and falls back to deepblue just like an
  // empty or missing value.
  const Case cases[] = {{nullptr, "deepblue"}, {"", "deepblue"}, {"nosuch", "deepblue"},
                        {"Forest", "deepblue"}, {"forest", "forest"}, {"pearl", "pearl"}};
  for (const Case& c : cases) {
    // Keeps the rows independent: the null row must find no value at all.
    QFile::remove(platform::settings_file_path());
    if (c.saved) save_value(QString::fromUtf8(c.saved));
    auto& manager = SkinManager::instance();
    manager.init(QString());
    EXPECT_EQ(current_skin_key(), "deepblue");  // init never applies the saved skin
    manager.restore_saved_skin();
    EXPECT_EQ(manager.current(), c.restored) << (c.saved ? c.saved : "(none)");
    EXPECT_EQ(current_skin_key(), c.restored);
  }
}

TEST_F(SkinManagerTest, CommandLineSkinIsAppliedButNeverSaved) {
  // A different skin is saved first, so that a write made during the forced session would show up
  // as a changed value.
  save_value("amber");
  auto& manager = SkinManager::instance();
  manager.init("pearl");
  EXPECT_TRUE(manager.is_forced());
  EXPECT_STREQ(ActivePalette::BG, "#f3f6fb");
  manager.restore_saved_skin();
  EXPECT_EQ(manager.current(), "pearl");
  // A forced session can still switch skins; it only leaves the setting alone, as the check two
  // lines down shows.
  EXPECT_TRUE(manager.set_skin("forest"));
  EXPECT_EQ(manager.current(), "forest");
  EXPECT_EQ(saved_value(), "amber");
  // The next start without the option comes up on the saved skin.
  manager.init(QString());
  manager.restore_saved_skin();
  EXPECT_EQ(manager.current(), "amber");
  // An option naming no skin is ignored.
  manager.init("nosuch");
  EXPECT_FALSE(manager.is_forced());
  EXPECT_EQ(current_skin_key(), "deepblue");
}

TEST_F(SkinManagerTest, SwitchRestylesAndSignalsOncePerChange) {
  auto& manager = SkinManager::instance();
  manager.init(QString());
  QWidget window;
  window.show();
  // The window attributes read below belong to this window, so it must exist natively before the
  // first switch.
  ASSERT_NE(platform::native_window_handle(&window), 0u);
  QSignalSpy spy(&manager, &SkinManager::skinChanged);

  EXPECT_FALSE(manager.set_skin("nosuch"));
  EXPECT_FALSE(manager.set_skin(""));
  EXPECT_EQ(spy.count(), 0);
  // A rejected key must not even create the settings file. This also relies on init writing
  // nothing.
  EXPECT_FALSE(QFile::exists(platform::settings_file_path()));

  EXPECT_TRUE(manager.set_skin("pearl"));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toString(), "pearl");
  EXPECT_EQ(saved_value(), "pearl");
  EXPECT_EQ(qApp->styleSheet().toStdString(), build_app_stylesheet());
  // Placeholders in the sheet start with a dollar sign, so one left over means a colour was not
  // filled in.
  EXPECT_FALSE(qApp->styleSheet().contains('$'));
  EXPECT_EQ(platform::window_attribute(&window, platform::kDwmUseImmersiveDarkMode), 0u);
  // A COLORREF holds blue, green, red from high to low, the reverse of the #rrggbb text: #f3f6fb
  // becomes 0xfbf6f3, and the text colour #142a3d becomes 0x3d2a14.
  EXPECT_EQ(platform::window_attribute(&window, platform::kDwmCaptionColor), 0xfbf6f3u);  // BG as COLORREF
  EXPECT_EQ(platform::window_attribute(&window, platform::kDwmTextColor), 0x3d2a14u);

  // Choosing the current skin writes the setting but applies nothing.
  save_value("amber");
  EXPECT_TRUE(manager.set_skin("pearl"));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(saved_value(), "pearl");

  EXPECT_TRUE(manager.set_skin("obsidian"));
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(platform::window_attribute(&window, platform::kDwmUseImmersiveDarkMode), 1u);
}

TEST_F(SkinManagerTest, MenuListsTheSixSkinsWithOneCheckMark) {
  auto& manager = SkinManager::instance();
  manager.init(QString());
  manager.set_skin("forest");
  SkinSwitchButton button;
  EXPECT_EQ(button.size(), QSize(34, 34));
  EXPECT_EQ(button.toolTip(), "界面皮肤：点击切换");
  QMenu* menu = button.build_skin_menu();
  const auto actions = menu->actions();
  // One title, one separator and six skins.
  ASSERT_EQ(actions.size(), 8);
  EXPECT_EQ(actions[0]->text(), "界面皮肤");
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_TRUE(actions[1]->isSeparator());
  int checks = 0;
  for (int i = 2; i < 8; ++i) {
    // The skins start at the third entry and keep the table's order, so entry 7 is skins()[5],
    // amber.
    const Skin& skin = skins()[static_cast<std::size_t>(i - 2)];
    const QString name = QString::fromStdString(skin.display_name);
    if (skin.key == "forest") {
      EXPECT_EQ(actions[i]->text(), "✔ " + name);
      ++checks;
    } else {
      // Four spaces stand where the current skin has its check mark.
      EXPECT_EQ(actions[i]->text(), "    " + name);
    }
    EXPECT_TRUE(actions[i]->isEnabled());
    EXPECT_EQ(actions[i]->toolTip(), QString::fromStdString(skin.description));
    EXPECT_FALSE(actions[i]->icon().isNull());
  }
  EXPECT_EQ(checks, 1);
  actions[7]->trigger();  // amber
  EXPECT_EQ(manager.current(), "amber");
  EXPECT_EQ(saved_value(), "amber");
}

// The menu shows each swatch at its full 26 x 18 under the application
// stylesheet, and opening it leaves nothing on stderr.
TEST_F(SkinManagerTest, MenuOpensQuietlyWithFullSizeSwatches) {
  auto& manager = SkinManager::instance();
  manager.init(QString());
  qApp->setStyleSheet(QString::fromStdString(build_app_stylesheet()));
  SkinSwitchButton button;
  button.show();
  QStringList messages;
  // The list is set before the handler is installed and cleared only after the old handler is
  // back, so the global never points at a list that has gone out of scope.
  captured_messages = &messages;
  const QtMessageHandler previous = qInstallMessageHandler(capture_message);
  QMenu* menu = button.build_skin_menu();
  menu->popup(button.mapToGlobal(QPoint(0, button.height())));
  test::settle();
  const QImage image = menu->grab().toImage();
  const QRect row = menu->actionGeometry(menu->actions()[7]);  // amber
  menu->close();
  // Runs while messages are still captured, so complaints made on closing count too.
  test::settle();
  qInstallMessageHandler(previous);
  captured_messages = nullptr;
  EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

  // The swatch's fill spans 25 x 13 px at full size (15 x 8 when shrunk to 16 px).
  const QColor fill = test::color_of(find_skin("amber")->colors[0].c_str());
  // Starts as a null rectangle and grows into the bounding box of the pixels that match the fill.
  QRect swatch;
  for (int y = row.top(); y <= row.bottom(); ++y) {
    // The icon sits in the left half of the row, so the right half is left out.
    for (int x = row.left(); x < row.left() + row.width() / 2; ++x) {
      if (test::color_distance(image.pixelColor(x, y), fill) <= 4) swatch |= QRect(x, y, 1, 1);
    }
  }
  // The lower limits allow two pixels of blurred edge on 25 x 13 and still lie well above the
  // shrunken 15 x 8. The upper limits catch matches outside the icon, which would stretch the box
  // past 26 x 18.
  EXPECT_GE(swatch.width(), 23) << swatch.width() << "x" << swatch.height();
  EXPECT_GE(swatch.height(), 11) << swatch.width() << "x" << swatch.height();
  EXPECT_LE(swatch.width(), 26);
  EXPECT_LE(swatch.height(), 18);
}

TEST_F(SkinManagerTest, SwatchShowsTheSkinsOwnColours) {
  const Skin& amber = *find_skin("amber");
  const QImage image = SkinSwitchButton::make_swatch_icon(amber, QSize(26, 18)).pixmap(QSize(26, 18)).toImage();
  // The dot at (7.5, 9) in the accent, the bar at the right in colour 3.
  EXPECT_LE(test::color_distance(image.pixelColor(7, 9), test::color_of(amber.colors[9].c_str())), 3);
  EXPECT_LE(test::color_distance(image.pixelColor(18, 9), test::color_of(amber.colors[3].c_str())), 3);
}

}  // namespace
}  // namespace mml::ui
