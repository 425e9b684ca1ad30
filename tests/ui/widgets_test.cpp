// Caption bar, checklist rows and groups, select-all boxes and toggles.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/active_palette.h"
#include "ui/caption_bar.h"
#include "ui/check_indicator.h"
#include "ui/checklist_item.h"
#include "ui/scrollable_check_group.h"
#include "ui/select_all_check_box.h"
#include "ui/skin_manager.h"
#include "ui/skin_switch_button.h"
#include "ui/toggle_button.h"
#include "ui_test_support.h"

namespace mml::ui {
namespace {

using test::color_distance;
using test::color_of;
using test::grab_image;
using test::UiTest;

// Drives the widgets offscreen with synthetic events, then checks geometry, text, signals, style
// sheets and painted pixels. Geometry is read once the widget is shown and pending events have
// run, because layouts place their children only then. Pixel checks allow a distance of about 2 on
// flat fills and 40 on strokes, whose antialiased edges blend with the background. Expected
// colours come from ActivePalette, so they follow the skin in force when they are read. UiTest
// puts the default skin back before a test starts.
class WidgetTest : public UiTest {};

TEST_F(WidgetTest, CaptionBarHitTestingPerPart) {
  QWidget window;
  window.resize(900, 300);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new CaptionBar(&window);
  layout->addWidget(bar);
  layout->addStretch();
  bar->set_title("Tabrix 2.1.10");
  auto* skin_button = new SkinSwitchButton();
  // Passing null first must leave no trace in the bar; the 2 px gap checked at the end would show
  // a stray slot between the real button and the minimise button.
  bar->add_tool_widget(nullptr);
  bar->add_tool_widget(skin_button);
  window.show();
  QApplication::processEvents();

  EXPECT_EQ(bar->height(), 36);
  EXPECT_EQ(bar->title()->text(), "Tabrix 2.1.10");
  // Hit testing takes points in the bar's coordinates, so each part's centre is mapped up to the
  // bar. mapTo needs the bar to be an ancestor of the part, which is why the tool button is added
  // first.
  auto centre = [bar](QWidget* w) { return w->mapTo(bar, w->rect().center()); };
  struct Case {
    const char* part;
    QPoint at;
    bool button;
  };
  // The stretch point is the middle of the 900 by 36 bar, where no part stands. The outside point
  // lies both left of the bar and below it.
  const Case cases[] = {
      {"minimise", centre(bar->minimize()), true}, {"maximise", centre(bar->maximize()), true},
      {"close", centre(bar->close_btn()), true},   {"tool button", centre(skin_button), true},
      {"icon", centre(bar->icon()), false},        {"title", centre(bar->title()), false},
      {"stretch", QPoint(450, 18), false},         {"outside", QPoint(-5, 50), false},
  };
  for (const Case& c : cases) EXPECT_EQ(bar->is_over_button(c.at), c.button) << c.part;
  // The tool widget sits 2 px left of the minimise button.
  EXPECT_EQ(bar->minimize()->x() - (skin_button->x() + skin_button->width()), 2);
  // QRect::right() is left + width - 1, so this equality means the close button touches the
  // window's edge with no margin.
  EXPECT_EQ(bar->close_btn()->geometry().right(), bar->width() - 1);
}

TEST_F(WidgetTest, CaptionBarShowsTheResourceIconAndTheRestoreGlyph) {
  // The bar has to fall back to the built-in image, which it can only show when no window icon is
  // set by the time it is built.
  QApplication::setWindowIcon(QIcon());
  QWidget window;
  window.resize(600, 200);
  auto* bar = new CaptionBar(&window);
  bar->resize(600, 36);
  ASSERT_FALSE(bar->icon()->pixmap().isNull());
  // QImage comparison also compares the format, so both sides are converted to ARGB32 and rendered
  // at the same 18 by 18 size.
  const QImage expected =
      QIcon(":/assets/mml_logo.png").pixmap(QSize(18, 18)).toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(bar->icon()->pixmap().toImage().convertToFormat(QImage::Format_ARGB32), expected);

  window.show();
  const QImage normal = grab_image(bar->maximize());
  window.showMaximized();
  QApplication::processEvents();
  // The refresh comes after the state change has been processed, so that the second grab shows the
  // glyph of a maximised window.
  bar->refresh_maximize_button();
  const QImage restored = grab_image(bar->maximize());
  EXPECT_NE(normal, restored);
  // The restore glyph's front square reaches 8 px right of the centre; the
  // maximise square only 5.5.
  const QPointF c = QRectF(bar->maximize()->rect()).center();
  // At 8 px right and 2 px below the centre the probe lies on the restore glyph's front square and
  // outside the maximise square. One threshold of 60 then separates the two pictures in opposite
  // directions.
  const QPoint probe(static_cast<int>(c.x()) + 8, static_cast<int>(c.y()) + 2);
  const QColor muted = color_of(ActivePalette::TEXT_MUTED);
  EXPECT_LT(color_distance(restored.pixelColor(probe), muted), 60);
  EXPECT_GT(color_distance(normal.pixelColor(probe), muted), 60);
}

TEST_F(WidgetTest, CaptionButtonsHover) {
  QWidget window;
  window.resize(600, 200);
  auto* bar = new CaptionBar(&window);
  bar->resize(600, 36);
  window.show();
  QApplication::processEvents();
  struct Case {
    const char* name;
    CaptionButton* button;
    const char* background;  // at a corner
    const char* glyph;       // on the stroke
    QPoint stroke;           // relative to the centre
  };
  const Case cases[] = {
      {"close", bar->close_btn(), "#e81123", "#ffffff", QPoint(3, 3)},
      {"minimise", bar->minimize(), ActivePalette::BUTTON_HOVER_BG, ActivePalette::TEXT, QPoint(0, 3)},
  };
  for (const Case& c : cases) {
    const QPointF centre = QRectF(c.button->rect()).center();
    const QPoint on_stroke = centre.toPoint() + c.stroke;
    const QImage idle = grab_image(c.button);
    // The idle corner must be clearly different from the hover colour, or the match after the
    // enter event would prove nothing.
    EXPECT_GT(color_distance(idle.pixelColor(2, 2), color_of(c.background)), 20) << c.name;
    QEnterEvent enter(QPointF(10, 10), c.button->mapToGlobal(QPointF(10, 10)), c.button->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(c.button, &enter);
    // This is the state underMouse() reports. Setting it directly keeps the button hovered for the
    // grab, wherever the platform believes the pointer to be.
    c.button->setAttribute(Qt::WA_UnderMouse, true);
    c.button->update();
    const QImage hovered = grab_image(c.button);
    EXPECT_LE(color_distance(hovered.pixelColor(2, 2), color_of(c.background)), 2) << c.name;
    EXPECT_LE(color_distance(hovered.pixelColor(on_stroke), color_of(c.glyph)), 40) << c.name;
  }
}

TEST_F(WidgetTest, ChecklistRowClicks) {
  ScrollableCheckGroup group("TXT 文件选择");
  group.resize(400, 300);
  group.show();
  const int index = group.add_item("a<b>.txt", false);
  QApplication::processEvents();
  ChecklistItem* row = group.shown_row(index);
  ASSERT_NE(row, nullptr);
  QSignalSpy spy(row, &ChecklistItem::toggled);
  QSignalSpy group_spy(&group, &ScrollableCheckGroup::toggled);
  // The name contains what looks like a bold tag. With automatic format detection a label could
  // swallow it, so plain text is required for file names to show literally.
  EXPECT_EQ(row->text_label()->textFormat(), Qt::PlainText);
  EXPECT_EQ(row->text_label()->text(), "a<b>.txt");

  QTest::mouseClick(row->text_label(), Qt::LeftButton);  // on the label
  EXPECT_TRUE(row->is_checked());
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(15, row->height() / 2));  // on the indicator
  EXPECT_FALSE(row->is_checked());
  QTest::mouseClick(row, Qt::RightButton);
  EXPECT_FALSE(row->is_checked());
  row->set_checked(false);  // same value: silent
  row->set_checked(true);
  // The three signals are the label click (true), the indicator click (false) and
  // set_checked(true). The right click and the repeated false value add none.
  ASSERT_EQ(spy.count(), 3);
  EXPECT_EQ(spy.at(0).at(0).toBool(), true);
  EXPECT_EQ(spy.at(1).at(0).toBool(), false);
  EXPECT_EQ(spy.at(2).at(0).toBool(), true);
  // The group's data follows the row's clicks.
  ASSERT_EQ(group_spy.count(), 3);
  // The group's signal carries the row index as its first argument, unlike the row's own signal,
  // which carries the new state.
  EXPECT_EQ(group_spy.at(2).at(0).toInt(), index);
  EXPECT_TRUE(group.is_checked(index));
  EXPECT_EQ(group.checked_count(), 1);
}

TEST_F(WidgetTest, GroupRowsCountersAndTitleLabel) {
  ScrollableCheckGroup group("TXT 文件选择");
  group.resize(400, 300);
  group.show();
  group.add_item("one", false);
  group.add_item("two", true);
  group.add_item("three", false);
  group.clear_items();
  // Runs deferred deletions, so that no row widget waiting to be deleted is left when the list is
  // filled again.
  test::settle();
  const int last = group.add_item("four", false);
  group.add_item("five", false);
  QApplication::processEvents();
  ASSERT_EQ(group.row_count(), 2);
  // Indices start again at 0 after clearing: this is the first of the two new rows, despite the
  // variable's name.
  EXPECT_EQ(last, 0);
  EXPECT_EQ(group.text(0), "four");
  ASSERT_NE(group.shown_row(last), nullptr);
  EXPECT_EQ(group.shown_row(last)->y(), 0);  // packed at the top
  group.set_counts(3, 10);
  EXPECT_EQ(group.title(), "TXT 文件选择 [3/10]");
  QLabel outside;
  // Handing over a label moves the caption out of the group box, whose own title becomes empty.
  // The counter is rebuilt from the base title each time, so [1/2] replaces [3/10] instead of
  // following it.
  group.set_title_label(&outside);
  EXPECT_TRUE(group.title().isEmpty());
  group.set_counts(1, 2);
  EXPECT_EQ(outside.text(), "TXT 文件选择 [1/2]");
  EXPECT_TRUE(outside.styleSheet().contains(ActivePalette::TEXT_SOFT));
}

// A long list shows its rows through a few row widgets: after scrolling, a
// click on a shown row must tick the row it shows, the counts must follow
// ticking all, and the scroll range must cover every row.
TEST_F(WidgetTest, LongListScrollsClicksAndCountsByRow) {
  ScrollableCheckGroup group("TXT 文件选择");
  group.resize(400, 300);
  group.show();
  constexpr int kRows = 5000;
  std::vector<std::pair<QString, bool>> rows;
  // Numbers are padded to five digits, so row 17 is s00017.txt and row 4321 is s04321.txt; a row
  // showing the wrong text is noticed at once. All rows start ticked.
  for (int i = 0; i < kRows; ++i) rows.emplace_back(QStringLiteral("s%1.txt").arg(i, 5, 10, QChar('0')), true);
  group.replace_items(rows);
  QApplication::processEvents();
  EXPECT_EQ(group.checked_count(), kRows);
  EXPECT_LT(group.findChildren<ChecklistItem*>().size(), 60) << "a widget per row in view, not per row";

  ChecklistItem* first = group.shown_row(0);
  ASSERT_NE(first, nullptr);
  const int step = group.shown_row(1)->y() - first->y();
  // The step is a row's height plus the gap below it, and the last row has no gap. With rows of 30
  // px and a step of 32, the height would be 5000 * 32 - 2 = 159998.
  EXPECT_EQ(group.scroller()->widget()->height(), kRows * step - (step - first->height()));

  QSignalSpy spy(&group, &ScrollableCheckGroup::toggled);
  // Jumps far down, to the very end and back near the top, to cover both scroll directions.
  // Nothing else scrolls here, so shown_row itself must bring the row into view. The pointer is
  // fetched anew for each index because row widgets are reused.
  for (int index : {4321, kRows - 1, 17}) {
    ChecklistItem* row = group.shown_row(index);
    ASSERT_NE(row, nullptr) << index;
    EXPECT_EQ(row->text(), group.text(index));
    EXPECT_TRUE(group.scroller()->viewport()->rect().contains(
        QRect(row->mapTo(group.scroller()->viewport(), QPoint(0, 0)), row->size())))
        << index << " is in view";
    QTest::mouseClick(row->text_label(), Qt::LeftButton);
    EXPECT_FALSE(group.is_checked(index)) << index;
    ASSERT_FALSE(spy.isEmpty());
    // Taking the entry out leaves the spy empty if a click emits exactly one toggle. The emptiness
    // check after ticking all depends on that.
    EXPECT_EQ(spy.takeLast().at(0).toInt(), index);
  }
  EXPECT_EQ(group.checked_count(), kRows - 3);
  // The neighbours of row 4321 must stay ticked; an index off by one would hit one of them.
  EXPECT_TRUE(group.is_checked(4320));
  EXPECT_TRUE(group.is_checked(4322));

  group.set_all_checked(false);
  EXPECT_EQ(group.checked_count(), 0);
  // Row 4320 was still ticked before this call, so finding it unticked shows the widget was
  // updated. Row 4321 would prove nothing, as its click had already cleared it.
  EXPECT_FALSE(group.shown_row(4321 - 1)->is_checked()) << "shown rows follow";
  group.set_all_checked(true);
  EXPECT_EQ(group.checked_count(), kRows);
  EXPECT_TRUE(group.shown_row(kRows - 1)->is_checked());
  EXPECT_TRUE(spy.isEmpty()) << "ticking all emits no toggle per row";

  group.replace_items({{QStringLiteral("only.txt"), false}});
  EXPECT_EQ(group.row_count(), 1);
  EXPECT_EQ(group.checked_count(), 0);
  EXPECT_EQ(group.scroller()->verticalScrollBar()->value(), 0) << "a new list starts at its top";
  EXPECT_EQ(group.shown_row(0)->text(), "only.txt");
}

// Indicator colours by state, read from painted pixels.
TEST_F(WidgetTest, IndicatorColoursByState) {
  using P = ActivePalette;
  // The states are the values of Qt::CheckState: 0 unchecked, 1 partial, 2 checked.
  struct Case {
    const char* name;
    int state;
    bool enabled;
    bool hovered;
    const char* fill;
    const char* mark;  // null: no mark at the tick's corner
  };
  // #123456 is the background handed to the painter function, so an unticked box is expected to be
  // filled with the caller's colour. The last case is hovered as well as disabled: being disabled
  // wins, and the faint accent must not appear.
  const Case cases[] = {
      {"off", 0, true, false, "#123456", nullptr},
      {"on", 2, true, false, P::ACCENT, P::ON_ACCENT},
      {"partial", 1, true, false, P::ACCENT, nullptr},
      {"hovered off", 0, true, true, P::ACCENT_FAINT, nullptr},
      {"disabled on", 2, false, false, P::ACCENT_SOFT, P::TEXT_MUTED},
      {"disabled off", 0, false, true, "#123456", nullptr},
  };
  for (const Case& c : cases) {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
      // The inner block ends the painter before the image is read.
      QPainter p(&image);
      paint_check_indicator(p, QRectF(0, 0, 40, 40), c.state, color_of("#123456"), c.enabled, c.hovered);
    }
    // Inside the box away from the marks: the fill.
    EXPECT_LE(color_distance(image.pixelColor(6, 32), color_of(c.fill)), 2) << c.name;
    // The tick's middle corner at (0.42 w, 0.70 h) of the inner box.
    const QColor corner = image.pixelColor(17, 27);
    // Without a mark the corner must show the bare fill, hence the strict limit of 2. The partial
    // state counts as unmarked here because its dash runs through the centre, not through this
    // corner.
    const char* expected = c.mark ? c.mark : c.fill;
    EXPECT_LE(color_distance(corner, color_of(expected)), c.mark ? 40 : 2) << c.name;
    // The partial dash crosses the centre line.
    const QColor centre = image.pixelColor(20, 20);
    if (c.state == 1) {
      EXPECT_LE(color_distance(centre, color_of(P::ON_ACCENT)), 40) << c.name;
    }
  }
}

TEST_F(WidgetTest, SelectAllBoxPaintsTheThreeStates) {
  SelectAllCheckBox box("全选");
  box.resize(120, 30);
  box.show();
  // Asked before the loop, since setting the partial state on a QCheckBox turns tristate on by
  // itself.
  EXPECT_TRUE(box.isTristate());
  QImage images[3];
  for (int state = 0; state < 3; ++state) {
    box.setCheckState(static_cast<Qt::CheckState>(state));
    images[state] = grab_image(&box);
  }
  EXPECT_NE(images[0], images[1]);
  EXPECT_NE(images[1], images[2]);
  box.setEnabled(false);
  // The loop leaves the box checked, so the disabled picture is compared with the enabled one of
  // the same state.
  EXPECT_NE(grab_image(&box), images[2]);
}

TEST_F(WidgetTest, ToggleFollowsStateAndSkin) {
  for (bool alt : {false, true}) {
    ToggleButton button("xlsx", alt);
    EXPECT_TRUE(button.isCheckable());
    const QString unchecked_text = QLatin1String(alt ? ActivePalette::TEXT_SOFT : ActivePalette::TEXT_MUTED);
    EXPECT_TRUE(button.styleSheet().contains("background: " +
                                             QLatin1String(alt ? ActivePalette::TOGGLE_ALT_BG : ActivePalette::TOGGLE_BG)));
    EXPECT_TRUE(button.styleSheet().contains("color: " + unchecked_text));
    EXPECT_TRUE(button.styleSheet().contains(alt ? "font-size: 9pt" : "font-size: 10pt"));
    button.setChecked(true);
    EXPECT_TRUE(button.styleSheet().contains(
        "background: " + QLatin1String(alt ? ActivePalette::TOGGLE_ALT_CHECKED_BG : ActivePalette::TOGGLE_CHECKED_BG)));
    EXPECT_TRUE(button.styleSheet().contains("color: #ffffff"));
    // The skin changes while the button is alive and checked, so its style sheet must be rebuilt
    // without any call on the button. The expected colour is read from pearl's own table: entry 13
    // for the alternative look, 12 for the normal one.
    SkinManager::instance().set_skin("pearl");
    EXPECT_TRUE(button.styleSheet().contains(
        "background: " + QLatin1String(alt ? find_skin("pearl")->colors[13].c_str() : find_skin("pearl")->colors[12].c_str())));
    // The second pass has to begin on the same skin as the first.
    SkinManager::instance().set_skin("deepblue");
  }
}

}  // namespace
}  // namespace mml::ui
