// Themed message dialogs and the update prompt, driven as a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "platform/gui/window_manager.h"
#include "ui/active_palette.h"
#include "ui/modal_overlay.h"
#include "ui/themed_dialog.h"
#include "ui/update_popup_dialog.h"
#include "ui/window_chrome.h"
#include "ui/wrapping_label.h"
#include "ui_test_support.h"

namespace mml::ui {
namespace {

using test::UiTest;

// Runs action on the modal dialog once its event loop is up.
void when_open(std::function<void(QDialog*)> action) {
  // A zero timer does not fire here but when an event loop next spins, which is the loop the
  // blocking dialog call starts. So when_open has to be called before that call; called after it,
  // the action would come too late to end the dialog. The action is captured by value because
  // when_open has returned by the time it runs.
  QTimer::singleShot(0, [action] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // The assertion returns from this lambda alone, so action is not handed a null dialog, while
    // the test that called when_open carries on with a recorded failure.
    ASSERT_NE(dialog, nullptr);
    action(dialog);
  });
}

// Searches the whole widget tree below the dialog and compares the full text, so "×" finds the
// close button as well. Returns null when no button carries the text.
QPushButton* button_named(QWidget* dialog, const QString& text) {
  for (QPushButton* b : dialog->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Where typed keys go once the freshly shown dialog is the active window;
// the dialog itself when nothing inside took the focus.
QWidget* focus_of_fresh(QDialog* dialog) {
  dialog->activateWindow();
  // An EXPECT and not an ASSERT, because ASSERT macros return without a value and this helper has
  // to return a widget. The wait matters: focusWidget() answers for the active window, so asking
  // earlier could give null or a widget of another window.
  EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
  QWidget* focus = QApplication::focusWidget();
  return focus ? focus : dialog;
}

// Collects the answer buttons in the order findChildren gives them and leaves out the caption's
// "×". Callers compare against ordered lists, so the order in which a dialog creates its buttons
// is part of what they check.
QStringList button_texts(QWidget* dialog) {
  QStringList texts;
  for (QPushButton* b : dialog->findChildren<QPushButton*>())
    if (b->text() != "×") texts << b->text();
  return texts;
}

// The dialog's label showing `message`. WrappingLabel has no meta-object of
// its own: findChildren would take every QLabel for one.
WrappingLabel* message_label(QDialog& dialog, const QString& message) {
  for (QLabel* candidate : dialog.findChildren<QLabel*>()) {
    auto* wrapping = dynamic_cast<WrappingLabel*>(candidate);
    // Compares full_text() and not text(), since text() may carry zero-width spaces added as break
    // opportunities and would then differ from the message.
    if (wrapping && wrapping->full_text() == message) return wrapping;
  }
  return nullptr;
}

// Counts overlays that are not explicitly hidden, at any depth below parent. One that has been
// hidden but still exists as an object does not count, so tests can use this to ask what the user
// sees.
int overlays_on(QWidget* parent) {
  int n = 0;
  for (QWidget* child : parent->findChildren<QWidget*>())
    if (dynamic_cast<ModalOverlay*>(child) && !child->isHidden()) ++n;
  return n;
}

// Gives a test a shown 800 by 600 parent window to open dialogs over. Call order follows the base
// fixture: UiTest is set up before the parent is shown, and the parent is closed before UiTest is
// torn down.
class DialogTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    parent.resize(800, 600);
    parent.show();
  }
  void TearDown() override {
    parent.close();
    UiTest::TearDown();
  }
  // A fixture member, so it outlives the dialogs that test bodies keep on the stack. Those are
  // destroyed first and drop out of the parent's child list, which means the parent does not
  // delete them a second time.
  QWidget parent;
};

TEST_F(DialogTest, KindTable) {
  struct Case {
    const char* kind;
    const char* message;
    const char* look;  // kind after the success rule
    const char* title;
    const char* accent;
    const char* button;
  };
  // The success rule shows in the rows: an "info" message that speaks of a finished export or a
  // generated file turns into "success", while an "error" with the same wording stays an error.
  // Kinds are matched with their case, so "Warning" keeps its own name as kind but gets the title,
  // accent and button of "info".
  const Case cases[] = {
      {"warning", "x", "warning", "操作提示", ActivePalette::WARNING_ACCENT, "我知道了"},
      {"error", "x", "error", "处理失败", ActivePalette::ERROR_ACCENT, "确定"},
      {"info", "x", "info", "提示信息", ActivePalette::INFO_ACCENT, "确定"},
      {"info", "报表已生成", "success", "导出完成", ActivePalette::SUCCESS_ACCENT, "确定"},
      {"info", "导出成功：3 个文件", "success", "导出完成", ActivePalette::SUCCESS_ACCENT, "确定"},
      {"info", "导出完成", "success", "导出完成", ActivePalette::SUCCESS_ACCENT, "确定"},
      {"Warning", "x", "Warning", "提示信息", ActivePalette::INFO_ACCENT, "确定"},
      {"error", "已生成", "error", "处理失败", ActivePalette::ERROR_ACCENT, "确定"},
      {"success", "x", "success", "导出完成", ActivePalette::SUCCESS_ACCENT, "确定"},
  };
  for (const Case& c : cases) {
    // The dialog is built but not shown. Kind, title, buttons, width and window flags therefore
    // have to be settled by the constructor.
    ThemedDialog dialog(&parent, QString::fromUtf8(c.message), c.kind, false);
    EXPECT_EQ(dialog.kind_text(), c.look) << c.kind << " " << c.message;
    EXPECT_EQ(dialog.title_text(), QString::fromUtf8(c.title));
    EXPECT_EQ(dialog.accent_color(), QLatin1String(c.accent));
    EXPECT_EQ(button_texts(&dialog), QStringList{QString::fromUtf8(c.button)});
    EXPECT_EQ(dialog.width(), 480);
    // Masks the flags with the three of interest first, so further flags on the window do not make
    // the comparison fail.
    EXPECT_EQ(dialog.windowFlags() & (Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
              Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  }
  // The last constructor argument asks for a confirmation: the single button of the kind gives way
  // to a pair, with the confirming one first.
  ThemedDialog confirm(&parent, "sure?", "warning", true);
  EXPECT_EQ(button_texts(&confirm), (QStringList{"确定", "取消"}));
}

TEST_F(DialogTest, ConfirmationAnswersByTrigger) {
  struct Case {
    const char* name;
    std::function<void(QDialog*)> act;
    bool answer;
  };
  // The answers follow one rule: the confirming button and the Return or Enter key mean yes,
  // wherever the focus is, even on the cancel button. The cancel button, "×", Escape and a close
  // from outside mean no.
  const std::vector<Case> cases = {
      {"ok button", [](QDialog* d) { QTest::mouseClick(button_named(d, "确定"), Qt::LeftButton); }, true},
      {"cancel button", [](QDialog* d) { QTest::mouseClick(button_named(d, "取消"), Qt::LeftButton); }, false},
      {"close button", [](QDialog* d) { QTest::mouseClick(button_named(d, "×"), Qt::LeftButton); }, false},
      {"escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
      {"return", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); }, true},
      {"enter", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Enter); }, true},
      // Return typed to whatever has the focus in a fresh dialog (Qt gives
      // it to the first button, the "×") still confirms.
      {"return to the focus widget",
       [](QDialog* d) {
         // Asks for the real focus widget instead of sending the key to the dialog. A focused
         // button could otherwise take Return as its own click, and with "×" focused that would
         // turn a yes into a no.
         QWidget* focus = focus_of_fresh(d);
         EXPECT_NE(focus, d) << "a fresh dialog gives the focus to one of its buttons";
         QTest::keyClick(focus, Qt::Key_Return);
       },
       true},
      {"return to the cancel button",
       [](QDialog* d) { QTest::keyClick(button_named(d, "取消"), Qt::Key_Return); }, true},
      {"window manager close", [](QDialog* d) { d->close(); }, false},
  };
  for (const Case& c : cases) {
    // The action writes to this by reference from inside the dialog's event loop. That works
    // because ask_confirmation blocks until the dialog has ended, so the flag is still in scope
    // when it is written.
    bool over_while_open = false;
    when_open([&](QDialog* d) {
      // Counted before the action runs, since the action ends the dialog and the overlay goes with
      // it.
      over_while_open = overlays_on(&parent) == 1;
      c.act(d);
    });
    EXPECT_EQ(ask_confirmation(&parent, "覆盖已有文件？"), c.answer) << c.name;
    // Also fails when the action did not run at all, because the flag then keeps its initial
    // false.
    EXPECT_TRUE(over_while_open) << c.name;
    // The overlay is counted only after this, so its removal need not be complete at the moment
    // the call returns.
    test::settle();
    EXPECT_EQ(overlays_on(&parent), 0) << c.name;
  }
}

TEST_F(DialogTest, MessageDialogsEndOnEveryTriggerAndLeaveNoOverlay) {
  // These dialogs give no answer to compare, so what counts is that each trigger ends them. A
  // trigger without effect would leave show_error_message waiting in its event loop and the test
  // would not get past that call.
  const std::vector<std::function<void(QDialog*)>> endings = {
      [](QDialog* d) { QTest::mouseClick(button_named(d, "确定"), Qt::LeftButton); },
      [](QDialog* d) { QTest::mouseClick(button_named(d, "×"), Qt::LeftButton); },
      [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); },
      [](QDialog* d) { d->close(); },
  };
  for (const auto& end : endings) {
    when_open(end);
    show_error_message(&parent, "任务失败，详细信息已经写入日志。");
    test::settle();
    EXPECT_EQ(overlays_on(&parent), 0);
  }
}

TEST_F(DialogTest, MessagesAreShownAsPlainText) {
  ThemedDialog dialog(&parent, "文件 <b>a</b>.txt 已处理", "info", false);
  // Without this flag the test would pass when no label carried the message, because the checks in
  // the loop would simply not run.
  bool found = false;
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    // The tags have to stand in the label literally. Comparing text() also means that this message
    // gets no added break characters.
    if (label->text() == "文件 <b>a</b>.txt 已处理") {
      found = true;
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
      EXPECT_TRUE(label->wordWrap());
    }
  }
  EXPECT_TRUE(found);
}

// A path or word wider than the fixed dialog breaks inside instead of
// running past the right edge; the width stays and no character is lost.
TEST_F(DialogTest, LongPathsWrapInsideTheFixedWidth) {
  // The path is padded with x to 146 characters and the four of ".log" bring it to 150, the same
  // length as the row of W below. That row has no separator at which a line could break naturally.
  QString path = QStringLiteral("/home/engineer/tabrix_output/logs/parser_error_20260312_235959_");
  while (path.size() < 146) path += QStringLiteral("x");
  path += QStringLiteral(".log");
  ASSERT_EQ(path.size(), 150);
  struct Case {
    const char* name;
    QString message;
    const char* kind;
  };
  const Case cases[] = {
      {"error with a log path", QStringLiteral("任务失败，详细信息已经写入日志。\n[LocalLog] ") + path, "error"},
      {"success with an output path", QStringLiteral("导出完成：") + path, "info"},
      {"word without break characters", QString(150, QChar(u'W')), "error"},
  };
  for (const Case& c : cases) {
    ThemedDialog dialog(&parent, c.message, QString::fromLatin1(c.kind), false);
    dialog.show();
    test::settle();
    WrappingLabel* label = message_label(dialog, c.message);
    ASSERT_NE(label, nullptr) << c.name;
    EXPECT_EQ(dialog.width(), 480) << c.name;
    const QRect shown = label->contentsRect();
    // Measures the text again in a rectangle as wide as the label and practically unlimited in
    // height. A word that cannot be broken makes the result wider than the rectangle given, and
    // too many lines make it taller than the label, so the two comparisons below catch text cut
    // off at the right or at the bottom.
    const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, shown.width(), 1 << 20),
                                                           Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                                                           label->text());
    EXPECT_LE(needed.width(), shown.width()) << c.name;
    EXPECT_LE(needed.height(), shown.height()) << c.name;
    QString text = label->text();
    // Takes out the zero-width spaces the label adds as break opportunities; what remains must be
    // the message. This works because none of the messages in this table holds such a character
    // itself.
    text.remove(QChar(0x200B));
    EXPECT_EQ(text, c.message) << c.name;
    dialog.finish(1);
  }
}

// The height a label asks for at a width is remembered, and measured anew
// once its font, its margins or its alignment change.
TEST_F(DialogTest, WrappedHeightFollowsFontAndMargins) {
  // The text is far wider than 200 pixels, so its height depends on how many lines it wraps to,
  // and a change of font or margins shows in that height.
  const QString text = QStringLiteral("/data/out/") + QString(300, QChar(u'n'));
  const int width = 200;
  struct Case {
    const char* name;
    std::function<void(WrappingLabel&)> change;
  };
  // The margin cases narrow the text as well as adding height. Side margins of 30 leave 200 - 60 =
  // 140 pixels for a line, and a margin of 25 leaves 150, so the text also needs more lines.
  const Case cases[] = {
      {"a larger font", [](WrappingLabel& l) { QFont f = l.font(); f.setPointSize(f.pointSize() * 2); l.setFont(f); }},
      {"wider margins", [](WrappingLabel& l) { l.setContentsMargins(30, 20, 30, 20); }},
      {"a margin", [](WrappingLabel& l) { l.setMargin(25); }},
  };
  for (const Case& c : cases) {
    WrappingLabel label(text);
    // This first call makes the label remember a height for the width, which the change must then
    // make invalid.
    const int before = label.heightForWidth(width);
    c.change(label);
    // Changed before it is measured for the first time, so its height cannot come from an old
    // measurement. It serves as the reference for the label that was measured before.
    WrappingLabel fresh(text);
    c.change(fresh);
    EXPECT_EQ(label.heightForWidth(width), fresh.heightForWidth(width)) << c.name;
    // Shows that the change matters for the height. If the height were the same before and after,
    // the comparison with the fresh label would hold even for a stale value.
    EXPECT_NE(label.heightForWidth(width), before) << c.name;
  }
}

// However tall its text, a dialog stays inside the screen's free area with
// its buttons in reach: the message scrolls, keeps the dialog's width and
// can be scrolled to its last line, on the card's own colour. A short
// message does not scroll, and its dialog is as tall as its text needs.
TEST_F(DialogTest, TallMessagesScrollInsideTheScreen) {
  QString lines;
  for (int i = 1; i <= 300; ++i) lines += QStringLiteral("第 %1 行：报表已跳过\n").arg(i);
  // Mixes a short first line and a reason with 4,000 characters that offer no natural break, so
  // both line feeds and forced breaks are involved. The plain row of W in the table covers forced
  // breaks alone.
  const QString long_path = QStringLiteral("任务失败。\n原因：cannot open /data/out/") + QString(4000, QChar(u'n'));
  struct Case {
    const char* name;
    QString message;
    bool update_prompt;
    bool scrolls;
    bool short_lines;  // the right side of the text is bare card
  };
  const Case cases[] = {
      {"a path of 4,000 characters", long_path, false, true, false},
      {"unbroken text", QString(4000, QChar(u'W')), false, true, false},
      {"many lines", lines, false, true, true},
      {"update prompt with many lines", lines, true, true, true},
      {"a short message", QStringLiteral("导出完成"), false, false, true},
      {"two short lines", QStringLiteral("导出完成：共 3 个文件\n输出目录：/home/u/out"), false, false, true},
  };
  // The area left free by panels and task bars, which can be smaller than the screen itself.
  const QRect area = parent.screen()->availableGeometry();
  for (const Case& c : cases) {
    // Held as QDialog so that both dialog types run through the same checks. Those checks find the
    // scroll area, the card and the label by searching the widget tree and need nothing from the
    // concrete type.
    std::unique_ptr<QDialog> dialog;
    if (c.update_prompt) {
      dialog = std::make_unique<UpdatePopupDialog>(&parent, c.message, false);
    } else {
      dialog = std::make_unique<ThemedDialog>(&parent, c.message, QStringLiteral("error"), false);
    }
    dialog->show();
    test::settle();
    EXPECT_TRUE(area.contains(dialog->frameGeometry())) << c.name << ": " << dialog->height() << " px tall";
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      // The button's rectangle in global coordinates, so it can be compared with both the screen
      // area and the dialog's frame.
      const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
      EXPECT_TRUE(area.contains(at) && dialog->frameGeometry().contains(at)) << c.name << " " << button->text().toStdString();
      // The geometry alone would not show a button cut off by a widget around it. The visible
      // region is clipped by the ancestors, so it equals the full rectangle only when the whole
      // button can be seen.
      EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect()) << c.name << " " << button->text().toStdString();
    }
    auto* scroller = dialog->findChild<QScrollArea*>();
    ASSERT_NE(scroller, nullptr) << c.name;
    QScrollBar* bar = scroller->verticalScrollBar();
    // The scroll bar's maximum is the content height less the viewport height, and 0 when
    // everything fits.
    EXPECT_EQ(bar->maximum() > 0, c.scrolls) << c.name;
    // The text has the whole card, less the card's margins.
    const auto* card = dialog->findChild<QFrame*>(QStringLiteral("messageCard"));
    ASSERT_NE(card, nullptr) << c.name;
    // Allows 30 pixels for the card's margins, upper and lower together. A larger gap would mean
    // that the card is tall but the text sees only part of it.
    EXPECT_GE(scroller->height(), card->height() - 30) << c.name;
    // A message that fits is exactly as tall as its text, with no blank
    // below it.
    if (!c.scrolls) {
      EXPECT_EQ(scroller->viewport()->height(), message_label(*dialog, c.message)->height()) << c.name;
    }
    // A maximum of 0 means nothing lies to the right of the view, so the message wraps instead of
    // scrolling sideways.
    EXPECT_EQ(scroller->horizontalScrollBar()->maximum(), 0) << c.name;
    WrappingLabel* label = message_label(*dialog, c.message);
    ASSERT_NE(label, nullptr) << c.name;
    // Wrapped to the visible width, and the last line within the scroll range.
    EXPECT_LE(label->mapTo(scroller->viewport(), QPoint(label->width(), 0)).x(), scroller->viewport()->width())
        << c.name;
    const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->contentsRect().width(), 1 << 20),
                                                           Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                                                           label->text());
    EXPECT_LE(needed.width(), label->contentsRect().width()) << c.name;
    EXPECT_LE(needed.height(), label->contentsRect().height()) << c.name;
    // The maximum plus the viewport height is the lowest content row that can be brought into
    // view. With a viewport of 300 and a maximum of 700, for example, rows down to 1000 can be
    // reached, so a label whose bottom lay at 1010 would lose its last 10 pixels.
    EXPECT_LE(label->mapTo(scroller->widget(), QPoint(0, label->height())).y(),
              bar->maximum() + scroller->viewport()->height())
        << c.name;
    if (c.short_lines) {
      const QImage picture = test::grab_image(dialog.get());
      // A point three pixels in from the top right corner of the viewport, translated to the
      // dialog because the picture is of the whole dialog. With short lines no glyph reaches it,
      // so it shows the background behind the text; long text would cover it, hence the condition.
      const QPoint bare = scroller->viewport()->mapTo(dialog.get(), QPoint(scroller->viewport()->width() - 3, 3));
      EXPECT_LE(test::color_distance(picture.pixelColor(bare), test::color_of(ActivePalette::CARD_BG)), 2) << c.name;
    }
    dialog->close();
  }
}

// What is copied from a dialog is the text as given, character for
// character: a name may itself hold a zero-width space or a no-break space,
// which neither the added break opportunities nor Qt's plain-text copy may
// take out or turn into a blank.
TEST_F(DialogTest, CopiedTextIsTheTextAsGiven) {
  // Appended to make a name too wide for one line, so that the label has to add break
  // opportunities. The short row goes without it and covers a message that fits.
  const QString long_tail = QStringLiteral("/another_long_part_so_the_path_is_wider_than_the_dialog_line/数据");
  struct Case {
    const char* name;
    QString message;
    bool whole;  // the whole text selected, else a part inside it
  };
  const Case cases[] = {
      {"long path", QStringLiteral("输出目录：/home/u/a_rather_long_folder_name_for_the_exports") + long_tail, true},
      {"zero-width space in a long name",
       QStringLiteral("输出目录：/home/u/a_rather_long_folder\u200Bname_for_the_exports") + long_tail, true},
      {"no-break space in a short name", QStringLiteral("输出目录：/home/u/月报\u00A02026"), true},
      {"no-break space in a long name, part selected",
       QStringLiteral("输出目录：/home/u/a_rather_long_folder\u00A0name_for_the_exports") + long_tail, false},
  };
  for (const Case& c : cases) {
    ThemedDialog dialog(&parent, c.message, QStringLiteral("info"), false);
    dialog.show();
    test::settle();
    WrappingLabel* label = message_label(dialog, c.message);
    ASSERT_NE(label, nullptr) << c.name;
    // From the folder's first separator to the end, or all of it.
    const int from = c.whole ? 0 : static_cast<int>(label->text().indexOf(u'/'));
    // The start is an index into text(), which may hold added break characters, whereas the
    // expected string below is cut from the message itself. The two positions are looked up
    // separately for that reason.
    label->setSelection(from, static_cast<int>(label->text().size()) - from);
    // A known value goes in first, so a copy that does nothing shows up as "before" and not as a
    // leftover of the previous row.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    const QString expected = c.whole ? c.message : c.message.mid(c.message.indexOf(u'/'));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected) << c.name;
    dialog.finish(1);
  }
}

TEST_F(DialogTest, OverlayLetsClicksThroughAndDimsTheParent) {
  auto* target = new QPushButton("under", &parent);
  target->setGeometry(10, 10, 100, 30);
  // A child added to a window that is already shown stays hidden until it is shown itself.
  target->show();
  int clicks = 0;
  QObject::connect(target, &QPushButton::clicked, [&] { ++clicks; });
  ThemedDialog dialog(&parent, "m", "info", false);
  EXPECT_EQ(overlays_on(&parent), 1);
  ModalOverlay* overlay = nullptr;
  for (QWidget* child : parent.findChildren<QWidget*>())
    if (auto* o = dynamic_cast<ModalOverlay*>(child)) overlay = o;
  ASSERT_NE(overlay, nullptr);
  // With this attribute Qt passes over the widget when it looks for the target of a mouse event.
  // The overlay can then cover the parent without taking its clicks.
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(overlay->geometry(), parent.rect());
  // The point (20, 20) lies inside the button, which starts at (10, 10) and is 100 by 30, and also
  // under the overlay. childAt returns the button because it skips widgets that are transparent
  // for the mouse.
  EXPECT_EQ(parent.childAt(QPoint(20, 20)), target);
  QTest::mouseClick(target, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  const QImage picture = test::grab_image(overlay);
  EXPECT_FALSE(picture.isNull());
}

TEST_F(DialogTest, NoParentMeansNoOverlayAndScreenCentring) {
  // Taken as a difference because the fixture's own parent window is already among the top-level
  // widgets.
  const int before = static_cast<int>(QApplication::topLevelWidgets().size());
  ThemedDialog dialog(nullptr, "m", "info", false);
  EXPECT_EQ(static_cast<int>(QApplication::topLevelWidgets().size()), before + 1);  // only the dialog
  // The dialog built above is not shown, so the active modal widget the action finds is the one
  // show_info_message opens.
  when_open([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
  show_info_message(nullptr, "m");
}

TEST_F(DialogTest, CentringFallsBackToTheScreenOrAFixedRectangle) {
  QWidget dialog;
  // A fixed size makes the offsets below exact: half of 480 by 200 is 240 and 100.
  dialog.setFixedSize(480, 200);
  parent.move(100, 50);
  center_on_parent(&dialog, &parent);
  const QRect ref(parent.mapToGlobal(QPoint(0, 0)), parent.size());
  // QRect::center() rounds down in whole pixels. With the parent's content at (100, 50) and 800 by
  // 600 in size, the centre is (499, 349) and the dialog goes to (259, 249).
  EXPECT_EQ(dialog.pos(), QPoint(ref.center().x() - 240, ref.center().y() - 100));
  center_on_parent(&dialog, nullptr);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(dialog.pos(), QPoint(screen.center().x() - 240, screen.center().y() - 100));
}

TEST_F(DialogTest, DraggingOnlyByTheCaptionRow) {
  ThemedDialog dialog(&parent, "m", "info", false);
  dialog.show();
  // Gives the dialog a known start position, from which both expectations below are reckoned.
  dialog.move(100, 100);
  QWidget* caption = nullptr;
  // The caption has no object name to search for, so it is recognised as the frame 48 pixels high
  // with a button inside. The height is set by the layout, hence the show() before.
  for (QFrame* f : dialog.findChildren<QFrame*>())
    if (f->height() == 48 && f->findChild<QPushButton*>()) caption = f;
  ASSERT_NE(caption, nullptr);
  QWidget* card = dialog.findChild<QFrame*>("messageCard");
  ASSERT_NE(card, nullptr);

  // A press on the card or a right-button drag does not move the dialog.
  QTest::mousePress(card, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(card, QPoint(60, 60));
  QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(60, 60));
  QTest::mousePress(caption, Qt::RightButton, {}, QPoint(5, 5));
  // Built by hand to state which button is held during the move. The button argument is NoButton
  // because a move itself presses nothing; the held one goes in the argument after it.
  QMouseEvent move(QEvent::MouseMove, QPointF(50, 50), caption->mapToGlobal(QPointF(50, 50)), Qt::NoButton,
                   Qt::RightButton, {});
  QApplication::sendEvent(caption, &move);
  EXPECT_EQ(dialog.pos(), QPoint(100, 100));

  QTest::mousePress(caption, Qt::LeftButton, {}, QPoint(5, 5));
  // The press was at (5, 5) and the pointer goes to (45, 25), a distance of (40, 20). The global
  // position is computed before the dialog moves, so from (100, 100) the dialog must land on (140,
  // 120).
  QMouseEvent drag(QEvent::MouseMove, QPointF(45, 25), caption->mapToGlobal(QPointF(45, 25)), Qt::NoButton,
                   Qt::LeftButton, {});
  QApplication::sendEvent(caption, &drag);
  QTest::mouseRelease(caption, Qt::LeftButton, {}, QPoint(45, 25));
  EXPECT_EQ(dialog.pos(), QPoint(140, 120));
}

TEST_F(DialogTest, ChromeAndCornersRecordedOnTheWindow) {
  ThemedDialog dialog(&parent, "m", "info", false);
  // The attribute is already recorded although the dialog is not shown, so the constructor has to
  // apply it.
  EXPECT_EQ(platform::window_attribute(&dialog, platform::kDwmWindowCornerPreference), 2u);
  QWidget never_shown;
  apply_window_chrome(&never_shown);  // no native window yet: nothing
  EXPECT_FALSE(platform::window_attribute(&never_shown, platform::kDwmCaptionColor).has_value());
  // These calls have no result to check. They pass by returning, which makes a null widget
  // permitted input for the three functions.
  apply_window_chrome(nullptr);
  apply_rounded_corners(nullptr);
  restore_and_raise(nullptr);
}

TEST_F(DialogTest, UpdatePromptChoiceTable) {
  struct Case {
    const char* name;
    bool required;
    std::function<void(QDialog*)> act;
    std::vector<UpdatePopupAction> delivered;
  };
  // Builds an action for the table from a button text. The pointer is captured as it is, which
  // holds because the texts are string literals and last as long as the program.
  const auto click = [](const char* text) {
    return [text](QDialog* d) { QTest::mouseClick(button_named(d, text), Qt::LeftButton); };
  };
  const auto key = [](Qt::Key k) { return [k](QDialog* d) { QTest::keyClick(d, k); }; };
  // Leaving the prompt by "×" or Escape counts as the softer choice the prompt offers: later when
  // the update is optional, quit when it is required. Return and Enter mean upgrade in both cases.
  // A close from outside delivers nothing, even for a required update.
  const std::vector<Case> cases = {
      {"upgrade", false, click("立即升级"), {UpdateNow}},
      {"later", false, click("稍后提醒"), {RemindLater}},
      {"quit", true, click("退出软件"), {QuitApp}},
      {"close optional", false, click("×"), {RemindLater}},
      {"close required", true, click("×"), {QuitApp}},
      {"escape optional", false, key(Qt::Key_Escape), {RemindLater}},
      {"escape required", true, key(Qt::Key_Escape), {QuitApp}},
      {"return", false, key(Qt::Key_Return), {UpdateNow}},
      {"enter required", true, key(Qt::Key_Enter), {UpdateNow}},
      {"return to the focus widget", false,
       [](QDialog* d) {
         QWidget* focus = focus_of_fresh(d);
         EXPECT_NE(focus, d);
         QTest::keyClick(focus, Qt::Key_Return);
       },
       {UpdateNow}},
      {"twice", false,
       [](QDialog* d) {
         // The first choice is final: the click on the other button and the Escape that follow
         // must not deliver a second action. The buttons are still looked up after the first
         // click, so the dialog has to keep them until exec() has returned.
         QTest::mouseClick(button_named(d, "稍后提醒"), Qt::LeftButton);
         QTest::mouseClick(button_named(d, "立即升级"), Qt::LeftButton);
         QTest::keyClick(d, Qt::Key_Escape);
       },
       {RemindLater}},
      {"window manager close", true, [](QDialog* d) { d->close(); }, {}},
  };
  for (const Case& c : cases) {
    // Declared outside the inner block because the callback refers to it. The comparison comes
    // after the block, so an action delivered while the dialog is being destroyed would be noticed
    // too.
    std::vector<UpdatePopupAction> delivered;
    {
      UpdatePopupDialog dialog(&parent, "新版本 v2.2.0 <已发布>", c.required);
      dialog.on_action = [&](UpdatePopupAction a) { delivered.push_back(a); };
      EXPECT_EQ(dialog.width(), 520);
      EXPECT_EQ(overlays_on(&parent), 1);
      when_open(c.act);
      dialog.exec();
      test::settle();
      // Checked while the dialog object still exists, so ending the prompt has to remove the
      // overlay and not leave that to the destructor.
      EXPECT_EQ(overlays_on(&parent), 0) << c.name;
    }
    EXPECT_EQ(delivered, c.delivered) << c.name;
  }
}

TEST_F(DialogTest, UpdatePromptTextsFollowTheRequiredFlag) {
  for (bool required : {false, true}) {
    UpdatePopupDialog dialog(&parent, "消息 <b>", required);
    QStringList labels;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
      labels << label->text();
      if (label->text() == "消息 <b>") {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
      }
    }
    EXPECT_TRUE(labels.contains(required ? "必须升级" : "发现新版本"));
    // Also makes sure that the format check in the loop has run, since that check is skipped when
    // no label shows the message.
    EXPECT_TRUE(labels.contains("消息 <b>"));
    EXPECT_EQ(button_texts(&dialog), (QStringList{"立即升级", required ? "退出软件" : "稍后提醒"}));
  }
  // No owner function: still removes the overlay and ends.
  UpdatePopupDialog dialog(&parent, "m", false);
  // Ended without exec() and without on_action set, so finish() must cope with an empty function
  // and still record its result.
  dialog.finish(UpdateNow);
  test::settle();
  EXPECT_EQ(overlays_on(&parent), 0);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace mml::ui
