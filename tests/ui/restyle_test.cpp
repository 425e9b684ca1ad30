// Every widget follows a skin switch at once: a sheet built in deepblue and
// switched to another skin looks exactly like one built in that skin.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "cloud/server_address.h"
#include "foundation/json.h"
#include "ui/active_palette.h"
#include "ui/caption_bar.h"
#include "ui/marquee_bar.h"
#include "ui/scrollable_check_group.h"
#include "ui/select_all_check_box.h"
#include "ui/skin_manager.h"
#include "ui/skin_switch_button.h"
#include "ui/toggle_button.h"
#include "ui_test_support.h"

namespace mml::ui {
namespace {

using test::UiTest;

// Builds one window full of widgets twice for each skin, once under deepblue and then switched,
// once directly under the skin, and compares the two grabbed images pixel by pixel. build_sheet
// makes both copies, so their content is identical and a difference points at a widget that kept
// something from the old skin. The Sheet owns the root widget, while caption points at a child of
// it and lives only as long.
struct Sheet {
  std::unique_ptr<QWidget> root;
  CaptionBar* caption = nullptr;
};

Sheet build_sheet() {
  Sheet sheet;
  sheet.root = std::make_unique<QWidget>();
  QWidget* root = sheet.root.get();
  root->setObjectName("rootSurface");
  root->setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QVBoxLayout(root);
  sheet.caption = new CaptionBar();
  sheet.caption->set_title("Tabrix");
  sheet.caption->add_tool_widget(new SkinSwitchButton());
  layout->addWidget(sheet.caption);

  auto* group = new ScrollableCheckGroup("TXT 文件选择");
  group->add_item("a.txt", true);
  group->add_item("b.txt", false);
  // add_item returns the handle of the new row, which gives one row that is added with true and
  // disabled as well. The counts below match: two of three items were added with true.
  group->set_row_enabled(group->add_item("c.txt", true), false);
  group->set_counts(2, 3);
  layout->addWidget(group);
  // The values 0, 1 and 2 are Qt's unchecked, partially checked and checked.
  for (int state = 0; state < 3; ++state) {
    auto* box = new SelectAllCheckBox("全选");
    box->setCheckState(static_cast<Qt::CheckState>(state));
    layout->addWidget(box);
  }
  for (bool alt : {false, true}) {
    for (bool on : {false, true}) {
      auto* toggle = new ToggleButton("xlsx", alt);
      toggle->setChecked(on);
      layout->addWidget(toggle);
    }
  }
  auto* pill = new MarqueeBar();
  pill->set_status_text("正在扫描");
  layout->addWidget(pill);
  auto* notices = new MarqueeBar();
  notices->apply_cloud_config(Json::parse(R"({"marquee":{"enabled":true,"items":[{"content":"见 https://a.example"}]}})"), "");
  layout->addWidget(notices);
  auto* banner = new MarqueeBar();
  banner->apply_cloud_config(Json::parse(R"({"software_update":{"update_required":true,"version":"9"}})"),
                             software_download_page_url(""));
  layout->addWidget(banner);

  auto* field = new QLabel("字段");
  // A Qt style sheet can select on a dynamic property but does not look again when it changes
  // later, so these are set before the sheet is shown.
  field->setProperty("fieldLabel", true);
  layout->addWidget(field);
  auto* hint = new QLabel("提示");
  hint->setProperty("hintLabel", true);
  layout->addWidget(hint);
  layout->addWidget(new QLineEdit("结果"));
  auto* accent = new QPushButton("开始");
  accent->setProperty("accentButton", true);
  layout->addWidget(accent);
  auto* secondary = new QPushButton("选择");
  secondary->setProperty("secondaryButton", true);
  layout->addWidget(secondary);
  auto* progress = new QProgressBar();
  progress->setValue(40);
  layout->addWidget(progress);
  auto* box = new QGroupBox("日志");
  auto* box_layout = new QVBoxLayout(box);
  auto* log = new QPlainTextEdit();
  for (int i = 0; i < 30; ++i) log->appendPlainText("line");
  box_layout->addWidget(log);
  layout->addWidget(box);
  // Both sheets get the same fixed size, because the pixel comparison needs images of equal
  // dimensions.
  root->resize(700, 1300);
  // Animations held still: the notice lines stay where they entered.
  for (MarqueeBar* bar : {notices, banner})
    for (QTimer* timer : bar->findChildren<QTimer*>()) timer->stop();
  return sheet;
}

class RestyleTest : public UiTest {};

TEST_F(RestyleTest, SwitchedSheetEqualsOneBuiltInTheSkin) {
  for (const Skin& skin : skins()) {
    if (skin.key == "deepblue") continue;
    const QString key = QString::fromStdString(skin.key);
    auto& manager = SkinManager::instance();
    // Puts deepblue back after the previous round; otherwise the next sheet would start in the
    // skin tested before it.
    manager.init(QString());
    // The sheet text is built from the active palette, so this has to follow init.
    qApp->setStyleSheet(QString::fromStdString(build_app_stylesheet()));
    Sheet switched = build_sheet();
    switched.root->show();
    // Lets the widgets lay out and polish under deepblue first, so that the switch has old styling
    // to replace.
    QApplication::processEvents();
    ASSERT_TRUE(manager.set_skin(key));
    switched.caption->apply_theme();  // the caption bar is restyled by its owner
    const QImage after_switch = test::grab_image(switched.root.get());

    // The target skin is still active from set_skin above, so this copy never sees deepblue.
    Sheet built = build_sheet();
    built.root->show();
    QApplication::processEvents();
    const QImage built_in_skin = test::grab_image(built.root.get());
    ASSERT_EQ(after_switch.size(), built_in_skin.size());
    int differing = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < after_switch.height(); ++y)
      for (int x = 0; x < after_switch.width(); ++x)
        if (after_switch.pixel(x, y) != built_in_skin.pixel(x, y)) {
          // Rows are scanned from the top, so this is the leftmost differing pixel of the topmost
          // differing row.
          if (differing++ == 0) first = QPoint(x, y);
        }
    EXPECT_EQ(differing, 0) << skin.key << ": first at " << first.x() << "," << first.y();
    if (differing) {
      after_switch.save(QString("/tmp/restyle_%1_switched.png").arg(key));
      built_in_skin.save(QString("/tmp/restyle_%1_built.png").arg(key));
    }
  }
}

}  // namespace
}  // namespace mml::ui
