// The software-update flow driven through the main window against the HTTPS
// test server: the update notice, the notice bar and the task gate after the
// start-up sync; the prompt and where each answer leads for an installed,
// portable or standalone copy; the installer download with its busy dialog,
// the verified installer started and the refused one deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include "app/start/graphical_setup.h"
#include "app/update/install_kind.h"
#include "app/update/update_flow.h"
#include "cloud/server_address.h"
#include "foundation/crypto.h"
#include "foundation/time_helpers.h"
#include "platform/app_paths.h"
#include "tests/app/app_env_fixture.h"
#include "tests/app/usage_test_support.h"
#include "ui/marquee_bar.h"
#include "ui/scrollable_check_group.h"
#include "ui/update_popup_dialog.h"
#include "window_test_support.h"

namespace mml::app::test {

using ui::UpdatePopupDialog;

// Takes the pages the window opens instead of a browser.
class UpdatePageCatcher : public QObject {
  Q_OBJECT

 public:
  // Plays the software-update flow from the server's reply to the end of the run. A test scripts
  // the update status with serve, makes the copy look installed, portable or standalone, picks an
  // answer for the prompt and then runs the event loop until the start-up sync or the run is over.
  // The prompt answerer, this page catcher and the download gate stand in for the user, the
  // browser and a slow network, and they record what happened and in which state the window was.
  // The tests then compare these records with the log, the files on disk and the requests the
  // server received.
  std::function<void(const QUrl&)> on_open;

 public slots:
  // QDesktopServices calls this by its name, given as the string "open" in SetUp, so it has to
  // stay a slot of a Q_OBJECT class, and renaming it means changing that string too.
  void open(const QUrl& url) {
    if (on_open) on_open(url);
  }
};

namespace {

namespace fs = std::filesystem;
using mml::testing::LoggedRequest;
using mml::testing::ScriptedReply;

// Used both as the download_url in the update status and as the path the server handles, so the
// two cannot drift apart.
constexpr const char* kDownloadPath = "/dl/Tabrix_Setup.exe";
constexpr const char* kDigestFailed = "安装包校验失败（SHA256 不一致），已删除损坏文件。";
// SetUp registers the catcher for these schemes and TearDown removes it for the same list, so a
// scheme added here is covered in both.
const char* const kSchemes[] = {"http", "https", "file"};

enum class Answer { UpgradeButton, SecondButton, CloseButton, Escape };

// What an update prompt showed.
struct SeenPrompt {
  QString texts;   // every label, one a line
  QString second;  // the second button's text
};

// Answers each update prompt as it opens, from a timer (the prompt runs in a
// nested event loop), the way a user does: a click on one of its buttons, or
// Esc.
class PromptAnswerer : public QObject {
 public:
  explicit PromptAnswerer(Answer a) : answer(a) {
    connect(&timer, &QTimer::timeout, this, [this] { poll(); });
    timer.start(20);
  }
  std::vector<SeenPrompt> seen;

 private:
  // Matches the whole button text, so a reworded button gives nullptr instead of a similar one.
  static QPushButton* button(QWidget* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }
  void poll() {
    // Only the active modal widget is looked at, so a prompt is answered once it is the one that
    // takes the user's input.
    auto* dialog = qobject_cast<UpdatePopupDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible() || dialog->property("answered").toBool()) return;
    // Set before the click or key press below, so a tick that arrives while the dialog is still
    // closing does not answer it again.
    dialog->setProperty("answered", true);
    SeenPrompt prompt;
    for (const QLabel* label : dialog->findChildren<QLabel*>()) prompt.texts += label->text() + QStringLiteral("\n");
    // An optional update labels this button 稍后提醒 and a mandatory one 退出软件, so the text that is
    // found also tells which form of the prompt was shown.
    QPushButton* second = button(dialog, QStringLiteral("稍后提醒"));
    if (!second) second = button(dialog, QStringLiteral("退出软件"));
    prompt.second = second ? second->text() : QString();
    seen.push_back(prompt);
    switch (answer) {
      case Answer::UpgradeButton:
        QTest::mouseClick(button(dialog, QStringLiteral("立即升级")), Qt::LeftButton);
        break;
      case Answer::SecondButton:
        QTest::mouseClick(second, Qt::LeftButton);
        break;
      case Answer::CloseButton:
        QTest::mouseClick(button(dialog, QStringLiteral("×")), Qt::LeftButton);
        break;
      case Answer::Escape:
        QTest::keyClick(dialog, Qt::Key_Escape);
        break;
    }
  }
  Answer answer;
  QTimer timer;
};

// Holds every download request until released (or 30 s have passed).
struct DownloadGate {
  // Guards both held and waiting, which the server's handler and the test body share.
  std::mutex mutex;
  std::condition_variable cv;
  // False by default, so downloads pass straight through unless a test sets it before it lets the
  // update begin.
  bool held = false;
  // The number of download handlers between their arrival and their reply; 1 means that a request
  // has reached the server and is not answered yet.
  int waiting = 0;
  // May be called more than once: TearDown calls it again after a test that has already released
  // the gate.
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    held = false;
    cv.notify_all();
  }
  int waiting_now() {
    std::lock_guard<std::mutex> lock(mutex);
    return waiting;
  }
};

// A page the window opened, with the window's state at that moment.
struct OpenedPage {
  std::string url;
  bool window_visible;
  bool exiting;
};

// Binary mode keeps the bytes as they are for the comparison with the served installer. A file
// that cannot be opened reads as an empty string.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

enum class Kind { Installed, Portable, Standalone };

class WindowUpdateFixture : public WindowTest {
 protected:
  void SetUp() override {
    // Has to come first, since home() and the window used below are set up there.
    WindowTest::SetUp();
    // Install records are read from this test's folders only.
    saved_data_dirs = qgetenv("XDG_DATA_DIRS");
    had_data_dirs = qEnvironmentVariableIsSet("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", (home() + QStringLiteral("/machine")).toUtf8());
    pages = std::make_unique<UpdatePageCatcher>();
    // The state is read at the moment the page opens, because the tests check the order of hiding,
    // opening and exiting, which can no longer be seen afterwards. The null checks cover a page
    // opened while there is no window.
    pages->on_open = [this](const QUrl& url) {
      opened.push_back({url.toString().toStdString(), window && window->isVisible(),
                        window && probe().usage().exiting()});
    };
    // URL handlers are global to the process, so without this a page would go to the desktop's
    // browser, and without the removal in TearDown it would reach a deleted catcher.
    for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, pages.get(), "open");
    marker = fs::path(home().toStdString()) / "installer-started";
    // A small shell script serves as the installer: the marker file it writes is the proof that
    // the downloaded file was really executed.
    installer = "#!/bin/sh\necho started > '" + marker.string() + "'\n";
    gate = std::make_shared<DownloadGate>();
  }

  void TearDown() override {
    // Released before the base class stops the window and the server, so that neither has to wait
    // for a download handler that is still held.
    if (gate) gate->release();
    WindowTest::TearDown();
    // Kept until the base TearDown is done, because that one runs the event loop while it waits
    // for the sync, and a prompt that opens then still needs an answer.
    answerer.reset();
    for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
    pages.reset();
    if (had_data_dirs) {
      qputenv("XDG_DATA_DIRS", saved_data_dirs);
    } else {
      qunsetenv("XDG_DATA_DIRS");
    }
  }

  // The metadata reply carries this update status and notice configuration;
  // the installer is served at kDownloadPath (held while the gate is).
  void serve(const std::string& software_update, const std::string& marquee = "{}") {
    const Json update = Json::parse(software_update);
    const Json notices = Json::parse(marquee);
    server->set_handler("/api/meta/secure", [update, notices](const LoggedRequest& r) {
      // Starts from the server's default reply and replaces only the two keys under test, so the
      // rest of the metadata stays as the client expects it.
      ScriptedReply reply = mml::testing::FakeCloudServer::default_reply(r);
      Json body = Json::parse(reply.body);
      body.set("software_update", update);
      body.set("marquee", notices);
      return ScriptedReply::json(reply.status, body);
    });
    // The installer's bytes are copied here, so a test that changes the installer has to do so
    // before it calls serve. The gate is shared, so releasing it later still reaches this handler.
    server->set_handler(kDownloadPath, [gate = gate, body = installer](const LoggedRequest&) {
      std::unique_lock<std::mutex> lock(gate->mutex);
      ++gate->waiting;
      gate->cv.notify_all();
      // The predicate makes the wait return at once when the gate is not held. After 30 s the
      // reply is sent even if nobody released it.
      gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return !gate->held; });
      --gate->waiting;
      return ScriptedReply::raw(200, body, "application/octet-stream");
    });
  }

  // The running copy counts as `kind`: installed through a desktop entry
  // naming the executable's folder, portable by a temporary folder that
  // holds the executable, standalone otherwise.
  void deploy_as(Kind kind) {
    // The folder of the running test executable, since that is the copy whose install kind gets
    // determined.
    const fs::path exe_dir = platform::executable_path().parent_path();
    if (kind == Kind::Installed) {
      const fs::path entries = fs::path(home().toStdString()) / "data" / "applications";
      fs::create_directories(entries);
      std::ofstream(entries / "tabrix.desktop")
          << "[Desktop Entry]\nType=Application\nName=Tabrix\nX-Tabrix-InstallLocation=" << exe_dir.string() << "\n";
    } else if (kind == Kind::Portable) {
      // No restore is needed here, because WindowTest::TearDown puts back the value saved before
      // the test.
      qputenv("TMPDIR", QByteArray::fromStdString(exe_dir.string()));
    }
  }

  // Waits until the window has handled its start-up sync (its prompt answered).
  void wait_for_sync(MainWindow& w) {
    // Both conditions are needed: a sync that has not begun is not running either, and a request
    // alone does not show that its reply was handled. The ASSERT only leaves this helper, not the
    // test that calls it.
    ASSERT_TRUE(wait_for([&] { return !server->requests_to("/api/meta/secure").empty() && !MainWindowProbe(w).startup_sync_running(); }))
        << "no start-up sync";
  }
  void answer_prompts(Answer a) { answerer = std::make_unique<PromptAnswerer>(a); }
  // The window object still exists at this point; the run counts as ended once the usage part
  // reports the exit path.
  bool exited() const { return probe().usage().exiting(); }

  static std::string default_page() { return software_download_page_url(""); }
  // Follows from the TMPDIR that WindowTest::SetUp points at home()/tmp. It does not hold after
  // deploy_as(Kind::Portable), which moves TMPDIR.
  fs::path download_folder() const { return fs::path(home().toStdString()) / "tmp" / "TabrixUpdate"; }
  std::vector<std::string> download_folder_listing() const { return mml::testing::file_names_in(download_folder()); }

  std::unique_ptr<UpdatePageCatcher> pages;
  std::unique_ptr<PromptAnswerer> answerer;
  std::vector<OpenedPage> opened;
  std::shared_ptr<DownloadGate> gate;
  fs::path marker;
  // What the server sends and what the digests are computed from; SetUp fills it with the marker
  // script.
  std::string installer;
  QByteArray saved_data_dirs;
  bool had_data_dirs = false;
};

// ---------------------------------------------------------------------------
// The notice under the log and the notice bar after the start-up sync.

struct NoticeCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  const char* software_update;
  const char* notice;  // empty: no notice
  const char* bar;     // the end of the notice bar's line
};

class WindowUpdateNoticeTest : public WindowUpdateFixture, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(WindowUpdateNoticeTest, NoticeAndNoticeBarFollowTheStatus) {
  const NoticeCase& c = GetParam();
  // The padded item and the blank one check the clean-up of notices: without an update the line
  // has to end exactly in 系统维护通知, with no spaces or separator after it.
  serve(c.software_update, R"({"enabled":1,"items":[{"content":"  系统维护通知  "},{"content":" "}]})");
  wait_for_sync(*window);
  // An empty expected notice means that the label stays hidden, even where the bar asks for an
  // upgrade.
  EXPECT_EQ(widgets().update_notice_label->isVisible(), *c.notice != 0);
  if (*c.notice) {
    EXPECT_EQ(widgets().update_notice_label->text().toStdString(), c.notice);
  }
  EXPECT_TRUE(notice_text().endsWith(QString::fromUtf8(c.bar))) << notice_text().toStdString();
  // The cases either switch the prompt off or need no update, so no prompt answerer is set up in
  // this test.
  EXPECT_FALSE(probe().update_flow().update_popup_shown());

  if (*c.notice) {
    click(widgets().update_notice_label);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].url, default_page());
    EXPECT_TRUE(opened[0].window_visible) << "the notice only opens the page";
  }
}

// The version may come as text, number or boolean: " 2.2.0 " is trimmed, 3 shows as v3 and true as
// vTrue. With an empty version and update_required set, the bar shows its general text while the
// label stays hidden. Version 2.1.10 is the running one, so it brings no update text at all.
INSTANTIATE_TEST_SUITE_P(
    WindowUpdate, WindowUpdateNoticeTest,
    ::testing::Values(
        NoticeCase{"text_version", R"({"version":" 2.2.0 ","force_update":false,"update_popup_enabled":false})",
                   "软件需更新，新版本号：2.2.0", "  ·  检测到新版本 v2.2.0，请升级"},
        NoticeCase{"number_version", R"({"version":3,"force_update":false,"update_popup_enabled":false})",
                   "软件需更新，新版本号：3", "  ·  检测到新版本 v3，请升级"},
        NoticeCase{"boolean_version",
                   R"({"version":true,"update_required":true,"force_update":false,"update_popup_enabled":false})",
                   "软件需更新，新版本号：True", "  ·  检测到新版本 vTrue，请升级"},
        NoticeCase{"empty_version",
                   R"({"version":"","update_required":true,"force_update":false,"update_popup_enabled":false})", "",
                   "  ·  请升级最新版本"},
        NoticeCase{"not_required", R"({"version":"2.2.0","update_required":false})", "", "系统维护通知"},
        NoticeCase{"running_version", R"({"version":"2.1.10"})", "", "系统维护通知"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A mandatory update refuses scans and exports before anything else.

struct GateCase {
  const char* name;
  const char* software_update;
  // The text expected after the "v" in the warning: the offered version, or 最新 when the status
  // names none.
  const char* cloud_version;
};

class WindowUpdateGateTest : public WindowUpdateFixture, public ::testing::WithParamInterface<GateCase> {};

TEST_P(WindowUpdateGateTest, MandatoryUpdateRefusesScanAndExport) {
  const GateCase& c = GetParam();
  serve(c.software_update);
  wait_for_sync(*window);
  // Neither case sends force_update, so this also fixes that a required update without that key
  // counts as mandatory.
  ASSERT_TRUE(probe().update_flow().force_update_required());
  const QString warning = QStringLiteral("当前版本 v2.1.10 与云端最新版本 v") + QString::fromUtf8(c.cloud_version) +
                          QStringLiteral(" 不一致。\n请完成升级后重新打开软件。");

  // The folder is ready and no scan ran yet: each refusal is the gate's own.
  widgets().input_dir_edit->setText(QString::fromStdString(sample_folder().string()));
  click(widgets().scan_button);
  click(widgets().export_button);
  // No wait is needed: each refusal is a modal dialog that the harness answers from its timer, so
  // a click returns only after its dialog is done.
  ASSERT_EQ(dialogs->seen.size(), 2u);
  for (const SeenDialog& seen : dialogs->seen) {
    EXPECT_EQ(seen.kind, QStringLiteral("warning"));
    EXPECT_TRUE(seen.text.contains(warning)) << seen.text.toStdString();
  }
  // Together with the empty list below, this shows that the refusal came before any work was
  // started.
  EXPECT_FALSE(probe().busy());
  EXPECT_EQ(widgets().txt_group->row_count(), 0) << "no scan ran";
  EXPECT_TRUE(window->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    WindowUpdate, WindowUpdateGateTest,
    ::testing::Values(GateCase{"named_version", R"({"version":"2.2.0","update_popup_enabled":false})", "2.2.0"},
                      GateCase{"no_version", R"({"version":"","update_required":true,"update_popup_enabled":false})",
                               "最新"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The prompt: its texts, and where each answer leads per install kind.

enum class Ending {
  Snooze,       // stays open, snoozed for this version, logged
  Quit,         // hidden, exit path, nothing opened
  WarnAndPage,  // the install kind's warning, the page, hidden, exit path
  Page,         // the page, hidden, exit path
  Download,     // the installer downloaded and started, hidden, exit path
};

struct PromptCase {
  const char* name;
  Kind kind;
  bool force;
  Answer answer;
  // When set, the status carries both the download address and the matching digest, so a download
  // that is tried can succeed.
  bool download_url;
  const char* message;  // the server's update_message
  Ending ending;
};

class WindowUpdatePromptTest : public WindowUpdateFixture, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(WindowUpdatePromptTest, AnswerEndsAsTheFlowSays) {
  const PromptCase& c = GetParam();
  Json update = Json::parse(R"({"version":"2.2.0"})");
  update.set("force_update", c.force);
  update.set("update_message", c.message);
  if (c.download_url) {
    update.set("download_url", kDownloadPath);
    // Computed from the very bytes that serve hands out, so verification passes in these cases.
    update.set("sha256", sha256_hex(installer));
  }
  serve(update.dump());
  deploy_as(c.kind);
  // Has to be in place before the wait below: the prompt opens in a nested event loop inside that
  // wait, which does not return until someone answers it.
  answer_prompts(c.answer);
  wait_for_sync(*window);

  ASSERT_EQ(answerer->seen.size(), 1u);
  const SeenPrompt& prompt = answerer->seen[0];
  // The server's own message wins; when it is empty, the expected default depends on whether the
  // update is mandatory.
  const QString message = *c.message ? QString::fromUtf8(c.message)
                          : c.force  ? QStringLiteral("当前版本必须升级后才能继续使用。")
                                     : QStringLiteral("当前已检测到新版本，可立即升级或稍后提醒。");
  // The line breaks on both sides make this match a label's whole text and not a part of it. The
  // first label cannot match, as no line break comes before it.
  const auto shows_line = [&](const QString& line) {
    return prompt.texts.contains(QStringLiteral("\n") + line + QStringLiteral("\n"));
  };
  EXPECT_TRUE(shows_line(message)) << prompt.texts.toStdString();
  EXPECT_TRUE(shows_line(c.force ? QStringLiteral("必须升级") : QStringLiteral("发现新版本")));
  EXPECT_EQ(prompt.second, c.force ? QStringLiteral("退出软件") : QStringLiteral("稍后提醒"));
  EXPECT_TRUE(probe().update_flow().update_popup_shown());

  if (c.ending == Ending::Snooze) {
    const std::string line = "[更新] 已稍后提醒，下次提示时间：";
    ASSERT_TRUE(wait_for([&] { return log_text().find(line) != std::string::npos; }, 10000)) << log_text();
    // The rest of the log line is the end of the snooze. If no line break follows, find gives npos
    // and substr takes everything that is left.
    const std::string after = log_text().substr(log_text().find(line) + line.size());
    const std::string until = after.substr(0, after.find('\n'));
    const std::optional<std::int64_t> until_seconds = parse_iso8601(until);
    ASSERT_TRUE(until_seconds) << "the snooze's end: " << until;
    // Both sides are seconds since the epoch, so the snooze has to end in the future.
    EXPECT_GT(*until_seconds, now_seconds().time_since_epoch().count());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(exited());
    EXPECT_TRUE(widgets().update_notice_label->isVisible()) << "the update is still required";
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(dialogs->seen.empty());
    // Asked again in this run, the window does not prompt twice.
    Json again = probe().update_flow().update_status();
    // Switched on by hand, so that the status cannot be what holds the prompt back; only the
    // memory of having shown it can.
    again.set("popup_required", true);
    probe().show_software_update_popup_if_needed(again);
    EXPECT_EQ(answerer->seen.size(), 1u);

    // The next run does not prompt for this version, and still shows the notice.
    server->clear_log();
    std::unique_ptr<MainWindow> next = make_main_window();
    next->show();
    next->start_startup_sync();
    wait_for_sync(*next);
    EXPECT_FALSE(MainWindowProbe(*next).update_flow().update_popup_shown());
    EXPECT_EQ(answerer->seen.size(), 1u);
    EXPECT_TRUE(MainWindowProbe(*next).widgets().update_notice_label->isVisible());
    // TearDown waits only for the fixture's own window, so the threads of this second one have to
    // end here, before it is destroyed.
    ASSERT_TRUE(wait_for([&] { return !MainWindowProbe(*next).usage().threads_running(); }, 20000));
    return;
  }

  ASSERT_TRUE(wait_for([&] { return exited(); }, 30000)) << "the run did not end";
  EXPECT_FALSE(window->isVisible());
  const bool page = c.ending == Ending::WarnAndPage || c.ending == Ending::Page;
  ASSERT_EQ(opened.size(), page ? 1u : 0u);
  if (page) {
    EXPECT_EQ(opened[0].url, default_page());
    // This and the next check fix the order of the steps: the window is hidden, the page opens,
    // and only then does the exit path begin.
    EXPECT_FALSE(opened[0].window_visible) << "hidden before the page opens";
    EXPECT_FALSE(opened[0].exiting) << "the page opens before the exit path";
  }
  if (c.ending == Ending::WarnAndPage) {
    ASSERT_EQ(dialogs->seen.size(), 1u);
    EXPECT_EQ(dialogs->seen[0].kind, QStringLiteral("warning"));
    // An installed copy never reaches this ending in the table below, so two kinds are enough
    // here.
    const InstallKind kind = c.kind == Kind::Portable ? InstallKind::portable : InstallKind::standalone;
    EXPECT_TRUE(dialogs->seen[0].text.contains(QString::fromStdString(install_kind_warning(kind))))
        << dialogs->seen[0].text.toStdString();
  } else {
    EXPECT_TRUE(dialogs->seen.empty());
  }
  const bool downloaded = c.ending == Ending::Download;
  // Also checks that nothing is fetched when a download was offered but the user quit, or when the
  // kind of copy does not allow it.
  EXPECT_EQ(server->requests_to(kDownloadPath).size(), downloaded ? 1u : 0u);
  if (downloaded) {
    // The installer runs as a process of its own, so its marker can appear some time after the run
    // has ended.
    EXPECT_TRUE(wait_for([&] { return fs::exists(marker); }, 10000)) << "the installer did not start";
  }
}

// Any answer other than the upgrade button snoozes an optional update and quits on a mandatory
// one. After the upgrade button the kind of copy decides first: portable and standalone copies get
// the warning and the page even though a download is offered. An installed copy downloads if there
// is an address and otherwise opens the page.
INSTANTIATE_TEST_SUITE_P(
    WindowUpdate, WindowUpdatePromptTest,
    ::testing::Values(
        PromptCase{"remind_later_standalone", Kind::Standalone, false, Answer::SecondButton, true, "", Ending::Snooze},
        PromptCase{"close_button_installed", Kind::Installed, false, Answer::CloseButton, true, "请尽快升级到 v2.2.0。",
                   Ending::Snooze},
        PromptCase{"escape_portable", Kind::Portable, false, Answer::Escape, false, "", Ending::Snooze},
        PromptCase{"forced_quit_button_installed", Kind::Installed, true, Answer::SecondButton, true, "", Ending::Quit},
        PromptCase{"forced_close_button_standalone", Kind::Standalone, true, Answer::CloseButton, false,
                   "必须升级到 v2.2.0 才能继续使用。", Ending::Quit},
        PromptCase{"forced_escape_portable", Kind::Portable, true, Answer::Escape, true, "", Ending::Quit},
        PromptCase{"update_now_portable", Kind::Portable, false, Answer::UpgradeButton, true, "", Ending::WarnAndPage},
        PromptCase{"forced_update_now_standalone", Kind::Standalone, true, Answer::UpgradeButton, true, "",
                   Ending::WarnAndPage},
        PromptCase{"update_now_installed_without_url", Kind::Installed, false, Answer::UpgradeButton, false, "",
                   Ending::Page},
        PromptCase{"forced_update_now_installed_without_url", Kind::Installed, true, Answer::UpgradeButton, false, "",
                   Ending::Page},
        PromptCase{"update_now_installed", Kind::Installed, false, Answer::UpgradeButton, true, "", Ending::Download},
        PromptCase{"forced_update_now_installed", Kind::Installed, true, Answer::UpgradeButton, true, "",
                   Ending::Download}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The installer download through the window.

class WindowUpdateDownloadTest : public WindowUpdateFixture {
 protected:
  // An installed copy offered 2.2.0 with this digest, upgraded at once.
  void upgrade_with_digest(const Json& sha256) {
    Json update = Json::parse(R"({"version":"2.2.0","force_update":false})");
    update.set("download_url", kDownloadPath);
    // A null digest leaves the key out altogether, which is how the missing case is made.
    if (!sha256.is_null()) update.set("sha256", sha256);
    serve(update.dump());
    deploy_as(Kind::Installed);
    // Returns before the prompt is answered; the prompt, the download and the exit happen while
    // the test waits.
    answer_prompts(Answer::UpgradeButton);
  }
};

TEST_F(WindowUpdateDownloadTest, BusyDialogStaysUpAndTheVerifiedInstallerStarts) {
  // Set before the download is offered, so the request is sure to be stopped at the gate.
  gate->held = true;
  upgrade_with_digest(Json(sha256_hex(installer)));
  // From here on the download is under way and cannot finish, so the busy dialog can be examined
  // without a race.
  ASSERT_TRUE(wait_for([&] { return gate->waiting_now() == 1; })) << "no download request";
  QDialog* busy = probe().update_progress_dialog();
  ASSERT_NE(busy, nullptr);
  ASSERT_TRUE(busy->isVisible());
  EXPECT_EQ(busy->windowTitle(), QStringLiteral("Tabrix - 自动更新"));
  EXPECT_FALSE(busy->windowFlags() & Qt::WindowCloseButtonHint);
  const QList<QLabel*> labels = busy->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(),
            QStringLiteral("正在从服务器下载最新版本 v2.2.0 安装包，请稍候...\n下载完成后将自动打开安装界面。"));

  // Nothing cancels the download: neither Esc nor a close request.
  QTest::keyClick(busy, Qt::Key_Escape);
  // Lets events queued by the key press run, so a delayed close would show up in the check that
  // follows.
  QApplication::processEvents();
  EXPECT_TRUE(busy->isVisible()) << "Esc";
  // Goes through the dialog's window handle, much as a request from the window manager does, and
  // not through a call on the dialog itself.
  busy->windowHandle()->close();
  QApplication::processEvents();
  EXPECT_TRUE(busy->isVisible()) << "a close request";
  EXPECT_EQ(probe().update_progress_dialog(), busy);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(exited());

  gate->release();
  ASSERT_TRUE(wait_for([&] { return exited(); })) << "the run did not end";
  EXPECT_EQ(probe().update_progress_dialog(), nullptr);
  EXPECT_FALSE(window->isVisible());
  // The name is built from the offered version and not taken from the address, which ends in
  // Tabrix_Setup.exe.
  const fs::path file = download_folder() / "Tabrix_Setup_V2.2.0.exe";
  // The comparison of the whole listing also shows that no partial or temporary file is left
  // beside the installer.
  EXPECT_EQ(download_folder_listing(), std::vector<std::string>{"Tabrix_Setup_V2.2.0.exe"});
  EXPECT_EQ(file_text(file), installer);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The reply carries only bytes and no file mode, so the download step has to make the file
  // executable before it can be started.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_TRUE(wait_for([&] { return fs::exists(marker); }, 10000)) << "the installer did not start";
  EXPECT_TRUE(opened.empty()) << "the installer started, so no page";
  EXPECT_TRUE(dialogs->seen.empty());
  const std::string done_line = "[更新] 最新安装包已下载：" + file.string() + "，正在打开安装界面。";
  EXPECT_TRUE(wait_for([&] { return log_text().find(done_line) != std::string::npos; }, 5000)) << log_text();
}

TEST_F(WindowUpdateDownloadTest, InstallerThatCannotStartOpensThePageInstead) {
  // Replaced before serve copies it, and the digest is taken from the new text. Verification
  // therefore passes and only the start fails, as the text has no #! line and is no binary.
  installer = "not a program\n";
  upgrade_with_digest(Json(sha256_hex(installer)));
  ASSERT_TRUE(wait_for([&] { return exited(); })) << "the run did not end";
  EXPECT_EQ(file_text(download_folder() / "Tabrix_Setup_V2.2.0.exe"), installer) << "verified, so it stays";
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].url, default_page());
  EXPECT_FALSE(opened[0].exiting);
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(dialogs->seen.empty());
}

struct RefusedDigestCase {
  const char* name;
  // Wrong is a well-formed digest of other data, UpperCase the right digest in capital letters,
  // and Missing a status without the key.
  enum { Wrong, UpperCase, Missing } digest;
};

class WindowUpdateRefusedDigestTest : public WindowUpdateDownloadTest,
                                      public ::testing::WithParamInterface<RefusedDigestCase> {};

TEST_P(WindowUpdateRefusedDigestTest, InstallerIsDeletedUnstartedAndThePageOpens) {
  const auto digest = GetParam().digest;
  const std::string good = sha256_hex(installer);
  // The upper-case form has the same value as the right digest and is still refused, so the
  // comparison is exact to the letter. A missing digest is refused as well and does not skip the
  // check.
  upgrade_with_digest(digest == RefusedDigestCase::Wrong       ? Json(sha256_hex("other"))
                      : digest == RefusedDigestCase::UpperCase ? Json(upper(good))
                                                               : Json());
  ASSERT_TRUE(wait_for([&] { return exited(); })) << "the run did not end";
  // The download is made in all three cases, even without a digest, and is not tried again after
  // the refusal.
  EXPECT_EQ(server->requests_to(kDownloadPath).size(), 1u);
  EXPECT_TRUE(download_folder_listing().empty());
  // The served script would have written the marker, so its absence shows that the refused file
  // was not run.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(probe().update_progress_dialog(), nullptr);

  ASSERT_EQ(dialogs->seen.size(), 1u);
  EXPECT_EQ(dialogs->seen[0].kind, QStringLiteral("error"));
  EXPECT_TRUE(dialogs->seen[0].text.contains(QStringLiteral("自动下载最新安装包失败：") + QString::fromUtf8(kDigestFailed) +
                                             QStringLiteral("\n将改为打开下载页面，请手动下载安装。")))
      << dialogs->seen[0].text.toStdString();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].url, default_page());
  // As in the prompt test, the page opens after the window is hidden and before the exit path
  // begins.
  EXPECT_FALSE(opened[0].window_visible);
  EXPECT_FALSE(opened[0].exiting);
  EXPECT_FALSE(window->isVisible());

  const std::string line = std::string("[更新] 自动下载失败：") + kDigestFailed;
  EXPECT_NE(log_text().find(line), std::string::npos) << log_text();
  // The exit path's upload carries the error line to the server.
  std::vector<Json> logs;
  for (const Json& event : mml::testing::received_events(*server)) {
    if (event.get_string("event_type", "") == "client_log") logs.push_back(event);
  }
  // Exactly one event: the failure is reported once, with the same text as the log line above.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].get_string("diagnostic_code", ""), "update_download_error");
  EXPECT_EQ(logs[0].get_string("severity", ""), "error");
  EXPECT_EQ(logs[0].get_string("message", ""), line);
}

INSTANTIATE_TEST_SUITE_P(WindowUpdate, WindowUpdateRefusedDigestTest,
                         ::testing::Values(RefusedDigestCase{"wrong", RefusedDigestCase::Wrong},
                                           RefusedDigestCase{"upper_case", RefusedDigestCase::UpperCase},
                                           RefusedDigestCase{"missing", RefusedDigestCase::Missing}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mml::app::test

#include "window_update_test.moc"
