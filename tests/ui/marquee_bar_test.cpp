// The notice bar: configuration, link extraction, movement, status pill and
// clicks (caught by a URL handler, so nothing is ever opened).
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QTimer>
#include <QLabel>
#include <QTest>
#include <QUrl>

#include <chrono>

#include "cloud/server_address.h"
#include "foundation/json.h"
#include "foundation/time_helpers.h"
#include "ui/active_palette.h"
#include "ui/marquee_bar.h"
#include "ui_test_support.h"

// QDesktopServices calls the handler by the name of its slot, so this needs Q_OBJECT and a slot
// called open that takes a QUrl. Because the class is defined in a source file, its generated code
// is included at the end of the file.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

namespace mml::ui {
namespace {

using test::UiTest;

class MarqueeTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Schemes that must not be opened are caught too, so a link of that kind would show up in
    // opened and not start a program on the machine.
    for (const char* scheme : {"http", "https", "file", "mailto", "javascript"})
      QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    bar = new MarqueeBar();
    bar->resize(600, 28);
    bar->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    // The bar goes first, while the handlers and the base fixture are still in place. The handlers
    // are registered for the whole process, whereas the catcher ends with the fixture, so they are
    // removed here.
    delete bar;
    for (const char* scheme : {"http", "https", "file", "mailto", "javascript"}) QDesktopServices::unsetUrlHandler(scheme);
    UiTest::TearDown();
  }
  // Clicks the strip the text runs in and not the label, at a fixed point half-way down its 28
  // pixels.
  void click() { QTest::mouseClick(bar->line_viewport(), Qt::LeftButton, {}, QPoint(40, 14)); }

  UrlCatcher catcher;
  MarqueeBar* bar = nullptr;
};

Json parse(const char* text) { return Json::parse(text); }

// Gives the time offset_seconds from now, with negative values in the past. Notices can so be made
// current or expired whatever day the test runs.
std::string iso(std::int64_t offset_seconds) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return format_utc_iso8601(now.count() + offset_seconds);
}

TEST(NoticeLinks, ExtractionTable) {
  struct Case {
    const char* text;
    const char* link;
  };
  const Case cases[] = {
      {"无链接的公告", ""},
      {"详见 https://a.example/x。谢谢", "https://a.example/x"},
      {"see (http://a.example/y).", "http://a.example/y"},
      {"HTTPS://A.example/Z ok", "HTTPS://A.example/Z"},
      {"访问 www.example.com/p，立即", "https://www.example.com/p"},
      {"WWW.Example.com!", "https://WWW.Example.com"},
      {"x <https://a.example/q> y", "https://a.example/q"},
      {"'http://a.example/s'", "http://a.example/s"},
      {"链接 https://a.example/中文路径 结束", "https://a.example/中文路径"},
      {"链接 https://a.example/p）】》", "https://a.example/p"},
      {"https://a.example/p;:!?]}", "https://a.example/p"},
      {"first http://one.example then https://two.example", "http://one.example"},
      {"tab\thttps://a.example/t\tend", "https://a.example/t"},
      {"问号https://a.example/q？后", "https://a.example/q"},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_first_link(c.text), c.link) << c.text;
  // The tail is trimmed repeatedly: the full stop, the bracket and the next full stop all go,
  // which leaves "a". A text made of such characters alone ends up empty.
  EXPECT_EQ(trim_link_tail("a.)."), "a");
  EXPECT_EQ(trim_link_tail("》"), "");
}

TEST(NoticeLinks, OnlyWebLinksSurvive) {
  struct Case {
    const char* link;
    bool kept;
  };
  const Case cases[] = {{"https://a.example/x", true}, {"http://a.example", true},   {"HTTPS://A.EXAMPLE", true},
                        {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"mailto:a@b.c", false},
                        {"ftp://a.example", false},    {"https://", false},            {"", false}};
  for (const Case& c : cases) EXPECT_EQ(web_link_only(c.link), c.kept ? c.link : "") << c.link;
}

TEST(NoticeLinks, TimeBounds) {
  EXPECT_FALSE(parse_notice_time("").has_value());
  EXPECT_FALSE(parse_notice_time(" \t\r\n").has_value());
  EXPECT_FALSE(parse_notice_time("not a time").has_value());
  // One second after the epoch gives 10,000,000, so times are counted in units of 100 nanoseconds.
  // Blanks around the time are ignored.
  EXPECT_EQ(parse_notice_time(" 1970-01-01T00:00:01Z "), 10'000'000);
}

TEST_F(MarqueeTest, PrefixAndEmptyStart) {
  EXPECT_EQ(bar->prefix()->text(), "柯岚  ·  corvanta.invalid  ·  Tabrix  ·  v2.1.10");
  EXPECT_TRUE(bar->line_label()->isHidden());
  EXPECT_FALSE(bar->scrolling());
  click();
  EXPECT_TRUE(catcher.opened.isEmpty());
  EXPECT_EQ(bar->height(), 28);
}

TEST_F(MarqueeTest, ConfigurationTable) {
  const std::string past = iso(-3600);
  const std::string future = iso(3600);
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> shown;  // accepted contents in order
  };
  // The number 1 switches the notices on but the text "true" does not. Among the items, blank
  // content, non-objects, expired notices and those yet to start are dropped. A start time that
  // cannot be read sets no bound, and a numeric content is shown as text.
  const std::vector<Case> cases = {
      {"enabled as 1", R"({"marquee":{"enabled":1,"items":[{"content":" a "}]}})", {"a"}},
      {"enabled as text", R"({"marquee":{"enabled":"true","items":[{"content":"a"}]}})", {}},
      {"enabled as 0", R"({"marquee":{"enabled":0,"items":[{"content":"a"}]}})", {}},
      {"not an object", R"({"marquee":[1]})", {}},
      {"items not an array", R"({"marquee":{"enabled":true,"items":{"content":"a"}}})", {}},
      {"filters",
       R"({"marquee":{"enabled":true,"items":[{"content":"  "},7,{"content":"old","end_time":")" + past +
           R"("},{"content":"later","start_time":")" + future + R"("},{"content":"odd start","start_time":"soon"},)" +
           R"({"content":"open","start_time":")" + past + R"(","end_time":")" + future + R"("},{"content":5}]}})",
       {"odd start", "open", "5"}},
  };
  // The same bar takes all configurations in turn, so each one has to replace the last. The second
  // row, for example, must clear the notice the first one left.
  for (const Case& c : cases) {
    bar->apply_cloud_config(parse(c.config.c_str()), "");
    std::vector<std::string> shown;
    for (const Json& n : bar->accepted_notices()) shown.push_back(n.get_string("content", ""));
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_EQ(bar->line_label()->isHidden(), c.shown.empty()) << c.name;
  }
}

TEST_F(MarqueeTest, NoticeLinksAndStyles) {
  bar->apply_cloud_config(parse(R"({"marquee":{"enabled":true,"items":[
      {"content":"升级说明见 www.example.com/n。"},
      {"content":"<b>粗体</b> 无链接"},
      {"content":"本地文件","link":"file:///etc/passwd"},
      {"content":"给定链接","link":" https://given.example/x "}]}})"), "");
  ASSERT_EQ(bar->accepted_notices().size(), 4u);
  EXPECT_EQ(bar->link(), "https://www.example.com/n");
  EXPECT_TRUE(bar->line_label()->styleSheet().contains(ActivePalette::NOTICE_LINK));
  EXPECT_EQ(bar->line_label()->cursor().shape(), Qt::PointingHandCursor);
  // A new notice starts at the right edge, so this click lands on the bare strip to the left of
  // the text. The strip as a whole therefore acts as the link.
  click();
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0], QUrl("https://www.example.com/n"));

  const auto& notices = bar->accepted_notices();
  EXPECT_EQ(notices[1].get_string("link", ""), "");
  EXPECT_EQ(notices[2].get_string("link", ""), "");  // never a file
  EXPECT_EQ(notices[3].get_string("link", ""), "https://given.example/x");
  EXPECT_EQ(bar->line_label()->textFormat(), Qt::PlainText);
}

TEST_F(MarqueeTest, MovesTwoPixelsPerTickAndWaitsAtTheRightEdge) {
  bar->apply_cloud_config(parse(R"({"marquee":{"enabled":true,"items":[{"content":"甲"},{"content":"乙"}]}})"), "");
  const int width = bar->line_viewport()->width();
  // Takes the first timer found below the bar, which has to be the one that moves the text; the
  // interval check confirms it.
  QTimer* mover = bar->findChild<QTimer*>();
  ASSERT_NE(mover, nullptr);
  EXPECT_EQ(mover->interval(), 30);
  EXPECT_EQ(bar->line_x(), width);
  EXPECT_TRUE(bar->scrolling());
  bar->scroll_step();
  // One step takes the text two pixels to the left. The loop that follows steps by hand until
  // scrolling stops, and its lower limit ends it if that does not happen.
  EXPECT_EQ(bar->line_x(), width - 2);
  while (bar->scrolling() && bar->line_x() > -1000) bar->scroll_step();
  // Left at the left edge: the next notice waits at the right edge.
  EXPECT_EQ(bar->notice_index(), 1);
  EXPECT_EQ(bar->line_label()->text(), "乙");
  EXPECT_EQ(bar->line_x(), width);
  EXPECT_FALSE(bar->scrolling());
  QElapsedTimer pause;
  pause.start();
  // The wait ends when the half-second pause does; its limit only has to
  // outlast a loaded machine's late timer.
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->scrolling(); }, 20000));
  // The pause is half a second; 50 milliseconds are allowed for a timer that fires slightly early.
  EXPECT_GE(pause.elapsed(), 450);
  while (bar->scrolling() && bar->line_x() > -1000) bar->scroll_step();
  EXPECT_EQ(bar->notice_index(), 0);  // round again
}

TEST_F(MarqueeTest, StatusPillStopsAndResumesTheSameNotice) {
  bar->apply_cloud_config(parse(R"({"marquee":{"enabled":true,"items":[{"content":"甲 https://a.example"},{"content":"乙"}]}})"), "");
  // Twenty steps bring the notice 40 pixels in from the right edge. The position checked at the
  // end then tells a fresh start from a continued run.
  for (int i = 0; i < 20; ++i) bar->scroll_step();
  bar->set_status_text("正在扫描……");
  EXPECT_FALSE(bar->scrolling());
  EXPECT_EQ(bar->line_x(), 0);
  EXPECT_EQ(bar->line_label()->x(), 0);
  EXPECT_TRUE(bar->line_label()->styleSheet().contains(QString("color: %1; background: %2")
                                                           .arg(ActivePalette::ACCENT, ActivePalette::ACCENT_FAINT)));
  click();
  // The interrupted notice has a link, but while the status text stands in its place a click must
  // not open it.
  EXPECT_TRUE(catcher.opened.isEmpty());
  bar->scroll_step();  // a stray tick changes nothing
  EXPECT_EQ(bar->line_x(), 0);
  // An empty status ends the pill. The notice keeps its index but starts again from the right
  // edge.
  bar->set_status_text(QString());
  EXPECT_EQ(bar->notice_index(), 0);
  EXPECT_EQ(bar->line_label()->text(), "甲 https://a.example");
  EXPECT_EQ(bar->line_x(), bar->line_viewport()->width());
  EXPECT_TRUE(bar->scrolling());
}

TEST_F(MarqueeTest, UpdateBannerComesFirst) {
  // The version is trimmed, so " 2.2.0 " appears as "v2.2.0". The page address is a file link in
  // both places, and the bar must still end up with a web link.
  bar->apply_cloud_config(parse(R"({"software_update":{"update_required":true,"version":" 2.2.0 ",
      "download_page_url":"file:///tmp/x"},"marquee":{"enabled":true,"items":[{"content":"甲"}]}})"),
                          software_download_page_url("file:///tmp/x"));
  EXPECT_EQ(bar->line_label()->text(), "柯岚  ·  corvanta.invalid  ·  Tabrix  ·  检测到新版本 v2.2.0，请升级");
  EXPECT_TRUE(bar->line_label()->styleSheet().contains(ActivePalette::UPDATE_BANNER));
  EXPECT_EQ(bar->line_label()->cursor().shape(), Qt::PointingHandCursor);
  // rfind with position 0 can match at the start alone, so this tests the prefix.
  EXPECT_TRUE(bar->link().rfind("https://", 0) == 0) << bar->link();
  click();
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0].scheme(), "https");
  // Under the banner the text never rotates.
  while (bar->scrolling() && bar->line_x() > -3000) bar->scroll_step();
  EXPECT_TRUE(bar->line_label()->text().endsWith("请升级"));

  // The number 1 counts as required here too. Without a version the banner falls back to a general
  // wording.
  bar->apply_cloud_config(parse(R"({"software_update":{"update_required":1}})"), software_download_page_url(""));
  EXPECT_TRUE(bar->line_label()->text().endsWith("Tabrix  ·  请升级最新版本"));
}

TEST_F(MarqueeTest, ResizeKeepsTheHorizontalPosition) {
  bar->apply_cloud_config(parse(R"({"marquee":{"enabled":true,"items":[{"content":"甲"}]}})"), "");
  for (QTimer* timer : bar->findChildren<QTimer*>()) timer->stop();  // only the resize may move it
  for (int i = 0; i < 10; ++i) bar->scroll_step();
  const int x = bar->line_x();
  // A wider bar has a wider strip, so a position reckoned from the right edge would shift here;
  // line_x() counts from the left and must stay.
  bar->resize(900, 28);
  QApplication::processEvents();
  EXPECT_EQ(bar->line_x(), x);
  // The label itself has to stand where line_x() says, or the next step would make the text jump.
  EXPECT_EQ(bar->line_label()->x(), x);
}

}  // namespace
}  // namespace mml::ui

#include "marquee_bar_test.moc"
