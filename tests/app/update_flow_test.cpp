// The update flow's decisions: notice, gate, prompt, the answer table per
// install kind, and against the HTTPS test server the start-up sync and the
// snooze.
#include "app/update/update_flow.h"

#include <gtest/gtest.h>

#include <future>

#include "app/update/install_kind.h"
#include "cloud/cloud_client.h"
#include "tests/app/app_env_fixture.h"
#include "tests/cloud/cloud_test_constants.h"
#include "tests/cloud/fake_cloud_server.h"

namespace mml::app {
namespace {

using testing::FakeCloudServer;
using testing::LoggedRequest;
using testing::ScriptedReply;

Json status_of(const std::string& text) { return Json::parse(text); }

TEST(UpdateFlow, NoticeShowsARequiredVersionAsText) {
  struct Case {
    const char* name;
    Json status;
    bool pending;
    const char* text;
    bool force;
  };
  // A notice is pending when update_required is true or a non-zero number and the version gives
  // non-empty text. Text is trimmed, so " 2.1.11\t" becomes 2.1.11; a whole number and a boolean
  // are turned into text, 3.5 is not. The force flag is read separately: the empty version gives
  // no notice but is still forced.
  const Case cases[] = {
      {"text version", status_of(R"({"update_required":true,"version":" 2.1.11\t"})"), true, "软件需更新，新版本号：2.1.11",
       false},
      {"number version", status_of(R"({"update_required":1,"version":3})"), true, "软件需更新，新版本号：3", false},
      {"boolean version", status_of(R"({"update_required":true,"version":true})"), true, "软件需更新，新版本号：True",
       false},
      {"forced", status_of(R"({"update_required":true,"version":"3","force_update":true})"), true,
       "软件需更新，新版本号：3", true},
      {"empty version", status_of(R"({"update_required":true,"version":"","force_update":1})"), false, "", true},
      {"double version is no text", status_of(R"({"update_required":true,"version":3.5})"), false, "", false},
      {"not required", status_of(R"({"update_required":false,"version":"3"})"), false, "", false},
      {"required as a string does not count", status_of(R"({"update_required":"true","version":"3"})"), false, "",
       false},
      {"empty object", Json::object(), false, "", false},
      {"not an object", Json("x"), false, "", false},
  };
  for (const auto& c : cases) {
    const UpdateNotice n = update_notice_for(c.status);
    EXPECT_EQ(n.pending, c.pending) << c.name;
    EXPECT_EQ(n.text, c.text) << c.name;
    EXPECT_EQ(n.force, c.force) << c.name;
    // The page address is filled in exactly when the notice is pending.
    EXPECT_EQ(n.page_url.empty(), !c.pending) << c.name;
    // Even the status "x", which is not an object, comes back as one, so users of the notice can
    // look up members without checking.
    EXPECT_TRUE(n.status.is_object()) << c.name;
  }
}

TEST(UpdateFlow, GateWarningNamesTheCloudVersionOrLatest) {
  EXPECT_EQ(update_gate_warning(status_of(R"({"version":"2.2.0"})")),
            "当前版本 v2.1.10 与云端最新版本 v2.2.0 不一致。\n请完成升级后重新打开软件。");
  EXPECT_EQ(update_gate_warning(Json::object()),
            "当前版本 v2.1.10 与云端最新版本 v最新 不一致。\n请完成升级后重新打开软件。");
}

TEST(UpdateFlow, PromptIsDueOncePerRunWithItsMessage) {
  // The caller owns this flag. It stays false when no prompt is due, is set by the call that
  // returns one, and then holds back later prompts, as the last check of this block shows.
  bool shown = false;
  EXPECT_FALSE(due_update_prompt(status_of(R"({"popup_required":false})"), Json::object(), shown));
  EXPECT_FALSE(shown);
  const auto first = due_update_prompt(status_of(R"({"popup_required":true})"), Json::object(), shown);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message, "当前已检测到新版本，可立即升级或稍后提醒。");
  EXPECT_FALSE(first->force);
  EXPECT_TRUE(shown);
  EXPECT_FALSE(due_update_prompt(status_of(R"({"popup_required":true})"), Json::object(), shown));

  bool shown2 = false;
  // The first argument is empty, so popup_required and force_update are read from the second. A 1
  // counts as true here too.
  const auto forced = due_update_prompt(Json::object(), status_of(R"({"popup_required":1,"force_update":true})"), shown2);
  ASSERT_TRUE(forced) << "an empty status falls back to the stored one";
  EXPECT_EQ(forced->message, "当前版本必须升级后才能继续使用。");
  EXPECT_TRUE(forced->force);

  bool shown3 = false;
  // A message of the status's own replaces the default text and is trimmed of spaces and the
  // newline.
  const auto own = due_update_prompt(status_of(R"({"popup_required":true,"update_message":"  请升级\n"})"),
                                     Json::object(), shown3);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->message, "请升级");
}

// One state object goes through a forced notice, its prompt and a later notice that clears it. The
// steps depend on each other, because every show_update_notice replaces the status that the gate
// and the prompt read.
TEST(UpdateFlow, RunStateKeepsTheLastNoticeAndGatesTasksWhileForced) {
  UpdateFlowState state;
  EXPECT_FALSE(state.gate_refusal());
  EXPECT_TRUE(state.update_status().is_object());

  state.show_update_notice(status_of(R"({"update_required":true,"version":"3.0","force_update":true,"popup_required":true})"));
  EXPECT_TRUE(state.force_update_required());
  EXPECT_FALSE(state.update_page_url().empty());
  ASSERT_TRUE(state.gate_refusal());
  EXPECT_EQ(*state.gate_refusal(), "当前版本 v2.1.10 与云端最新版本 v3.0 不一致。\n请完成升级后重新打开软件。");
  // An empty status given to the prompt falls back to the stored one.
  ASSERT_TRUE(state.due_prompt(Json::object()));
  // due_prompt marks the popup as shown, so the second call returns nothing although the status
  // still asks for one.
  EXPECT_TRUE(state.update_popup_shown());
  EXPECT_FALSE(state.due_prompt(Json::object()));

  // A status that is not an object is stored as {}. It lifts the gate and clears the page address,
  // so nothing of the 3.0 notice is left behind.
  state.show_update_notice(Json("not an object"));
  EXPECT_FALSE(state.force_update_required());
  EXPECT_TRUE(state.update_page_url().empty());
  EXPECT_EQ(state.update_status().dump(), "{}");
  EXPECT_FALSE(state.gate_refusal());

  // Forced without a version: the warning says "最新".
  state.show_update_notice(status_of(R"({"force_update":1})"));
  // The gate depends on the force flag alone: this status has no update_required and would give no
  // pending notice.
  EXPECT_EQ(*state.gate_refusal(), "当前版本 v2.1.10 与云端最新版本 v最新 不一致。\n请完成升级后重新打开软件。");
}

TEST(UpdateFlow, EveryAnswerPerInstallKindEndsAsDecided) {
  // update_now false stands for RemindLater, QuitApp, the close button and Esc.
  struct Case {
    bool update_now;
    bool force;
    InstallKind kind;
    const char* url;
    UpdateStep step;
  };
  // For "update now" the kind decides first: an installed copy downloads if there is an address,
  // even a relative one, and opens the page if not, while the other kinds warn first whatever the
  // address. For any other answer the force flag alone decides between Quit and Snooze.
  const Case cases[] = {
      {true, false, InstallKind::installed, "https://x/setup.exe", UpdateStep::Download},
      {true, true, InstallKind::installed, "/dl/setup.exe", UpdateStep::Download},
      {true, false, InstallKind::installed, "", UpdateStep::Page},
      {true, true, InstallKind::installed, "", UpdateStep::Page},
      {true, false, InstallKind::portable, "https://x/setup.exe", UpdateStep::WarnThenPage},
      {true, true, InstallKind::portable, "", UpdateStep::WarnThenPage},
      {true, false, InstallKind::standalone, "https://x/setup.exe", UpdateStep::WarnThenPage},
      {true, true, InstallKind::standalone, "", UpdateStep::WarnThenPage},
      {false, false, InstallKind::installed, "https://x/setup.exe", UpdateStep::Snooze},
      {false, false, InstallKind::portable, "", UpdateStep::Snooze},
      {false, false, InstallKind::standalone, "", UpdateStep::Snooze},
      {false, true, InstallKind::installed, "https://x/setup.exe", UpdateStep::Quit},
      {false, true, InstallKind::portable, "", UpdateStep::Quit},
      {false, true, InstallKind::standalone, "", UpdateStep::Quit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_step_for(c.update_now, c.force, c.kind, c.url), c.step)
        << "update_now " << c.update_now << " force " << c.force << " kind " << static_cast<int>(c.kind) << " url "
        << c.url;
  }
}

// Both texts are the same but for the name of the kind, which appears once as what is running and
// once as what to download.
TEST(UpdateFlow, WarningNamesTheKindTwice) {
  EXPECT_EQ(install_kind_warning(InstallKind::portable),
            "当前运行的是绿色免安装版，不能使用安装包自动升级。\n请在下载页重新下载最新的绿色免安装版"
            "（下载页已标注各版本差异），替换现有文件即可。");
  EXPECT_EQ(install_kind_warning(InstallKind::standalone),
            "当前运行的是独立包，不能使用安装包自动升级。\n请在下载页重新下载最新的独立包"
            "（下载页已标注各版本差异），替换现有文件即可。");
}

// The server is a member, so it is constructed before SetUp asks for its port. Clients made after
// SetUp then talk to this server and not to a real one.
class UpdateSyncTest : public testing::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    testing::set_test_server_port(server.port());
  }
  // The default metadata reply plus an update and notice-bar messages.
  void serve_update(const std::string& update_json) {
    const Json update = Json::parse(update_json);
    // The handler runs after serve_update has returned, so it captures the parsed update by value.
    // Calling serve_update again replaces the reply, which is how a test publishes a newer
    // version.
    server.set_handler("/api/meta/secure", [update](const LoggedRequest& r) {
      ScriptedReply reply = FakeCloudServer::default_reply(r);
      Json body = Json::parse(reply.body);
      body.set("software_update", update);
      body.set("marquee", Json::parse(R"({"items":["维护通知"]})"));
      return ScriptedReply::json(reply.status, body);
    });
  }
  // Every call makes a new client, which stands for a new run of the program: what it knows of
  // earlier calls must come from the local store.
  static std::unique_ptr<CloudClient> client() { return std::make_unique<CloudClient>("Tabrix", "2.1.10", "", ""); }

  FakeCloudServer server;
};

TEST_F(UpdateSyncTest, StartupSyncBringsStatusAndNoticesAndFallsBackToTheStoredOnes) {
  serve_update(R"({"version":"2.1.11","update_popup_enabled":true})");
  const StartupSyncResult payload = startup_sync_result(*client());
  EXPECT_EQ(payload.sync_error, "");
  const Json& status = payload.status_document;
  EXPECT_TRUE(update_flag(status, "update_required"));
  EXPECT_TRUE(update_flag(status, "popup_required"));
  EXPECT_EQ(update_text(status, "version"), "2.1.11");
  EXPECT_EQ(payload.cloud_config["marquee"].dump(), R"({"items":["维护通知"]})");
  // The config holds the evaluated status, with flags such as update_required that the server's
  // reply did not contain, and not the raw update.
  EXPECT_EQ(payload.cloud_config["software_update"].dump(), status.dump());

  // Both metadata paths fail, so the client cannot get an answer from one when the other is down.
  for (const char* path : {"/api/meta", "/api/meta/secure"}) {
    server.set_handler(path, [](const LoggedRequest&) { return ScriptedReply::raw(503, "", "text/plain"); });
  }
  const StartupSyncResult offline = startup_sync_result(*client());
  // A failed sync reports its error and still delivers the stored status and notices, so the
  // caller has something to show offline.
  EXPECT_NE(offline.sync_error, "");
  EXPECT_EQ(update_text(offline.status_document, "version"), "2.1.11") << "the last sync's values";
  EXPECT_EQ(offline.cloud_config["marquee"].dump(), R"({"items":["维护通知"]})");
}

TEST_F(UpdateSyncTest, StartupSyncThreadOutlivesItsStarter) {
  serve_update(R"({"version":"2.1.11"})");
  std::promise<StartupSyncResult> done;
  {
    // This shared_ptr goes away at the end of the block, possibly before the sync has finished.
    // The thread has to hold its own reference to keep the client alive.
    auto cloud = std::make_shared<CloudClient>("Tabrix", "2.1.10", "", "");
    start_startup_sync_thread(cloud, [&done](StartupSyncResult payload) { done.set_value(std::move(payload)); });
  }  // the starter lets go of the client at once
  auto result = done.get_future();
  // The wait has a limit, so a callback that never comes fails the test instead of hanging it.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const StartupSyncResult payload = result.get();
  EXPECT_EQ(payload.sync_error, "");
  // The served update says nothing about force_update, yet the status is forced: a missing value
  // counts as true. That is why the snooze test below sends false explicitly.
  EXPECT_TRUE(update_flag(payload.status_document, "force_update"));
}

TEST_F(UpdateSyncTest, RemindLaterSnoozesThisVersionForTheNextRun) {
  serve_update(R"({"version":"2.1.11","force_update":false})");
  // The result is dropped; the call is made for the status it leaves in the local store.
  startup_sync_result(*client());
  const SnoozeOutcome snoozed = remind_later(*client());
  EXPECT_EQ(snoozed.log_line.rfind("[更新] 已稍后提醒，下次提示时间：", 0), 0u);
  // The time depends on the clock, so the test checks just that something follows the prefix.
  EXPECT_GT(snoozed.log_line.size(), std::string("[更新] 已稍后提醒，下次提示时间：").size());
  EXPECT_TRUE(update_notice_for(snoozed.fresh_status).pending) << "the notice stays";
  // Snoozing turns off the popup and leaves the notice in place.
  EXPECT_FALSE(update_flag(snoozed.fresh_status, "popup_required"));

  // A new client still finds the snooze, so it was saved and not just kept in memory.
  const StartupSyncResult next_run = startup_sync_result(*client());
  EXPECT_FALSE(update_flag(next_run.status_document, "popup_required"));
  // A newer version than the snoozed one prompts again.
  serve_update(R"({"version":"2.1.12","force_update":false})");
  // The snooze belongs to 2.1.11, so 2.1.12 asks for the popup again even though the snooze has
  // just been set.
  EXPECT_TRUE(update_flag(startup_sync_result(*client()).status_document, "popup_required"));
  // A forced update is never snoozed.
  serve_update(R"({"version":"2.1.12"})");
  startup_sync_result(*client());
  // Without force_update the update counts as forced, and remind_later leaves popup_required set.
  EXPECT_TRUE(update_flag(remind_later(*client()).fresh_status, "popup_required"));
}

}  // namespace
}  // namespace mml::app
