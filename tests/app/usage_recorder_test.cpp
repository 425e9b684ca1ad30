// The GUI's usage machinery against the HTTPS test server: what reaches the
// server online and offline, client-log batching, the next run delivering
// what an offline run queued, and the session end of the exit path.
#include "app/usage/usage_recorder.h"

#include <gtest/gtest.h>

#include <set>

#include "app/update/install_kind.h"
#include "tests/app/app_env_fixture.h"
#include "tests/app/usage_test_support.h"
#include "tests/cloud/cloud_test_constants.h"

namespace mml::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeCloudServer;
using testing::LoggedRequest;
using testing::ScriptedReply;
using testing::UsageChannel;

// Runs a UsageRecorder with its CloudClient against the fixture's server and checks what was
// delivered, stored on disk or kept in memory. A queued event is pending until a writer thread
// stores it in the client's queue folder, and a flush thread uploads that queue. Each thread's
// final event comes back through UsageChannel, whose settle hands it to the recorder on the test
// thread; without that step the online state and the pending count do not move on. At the end of a
// run begin_exit comes before end_session.
constexpr const char* kReport = "/api/usage/report";
constexpr const char* kBackOnline = "[云端] 已恢复联网，离线期间的本地日志正在上传云服务器。";

class UsageRecorderTest : public testing::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    // Each test has its own server object, so the port is set anew before the test body builds a
    // client.
    testing::set_test_server_port(server.port());
  }

  // The session is made first because the portable queue is bound to its id. The hooks share
  // ownership of the channel's state, so that state lives as long as the recorder holds them.
  std::unique_ptr<UsageRecorder> make_recorder(UsageChannel& channel, bool portable = false) {
    auto cloud = std::make_shared<CloudClient>("Tabrix", "2.1.10", "", "");
    UsageSession session = UsageSession::start();
    if (portable) cloud->use_portable_session_queue(session.session_id);
    return std::make_unique<UsageRecorder>(cloud, session, channel.hooks());
  }

  void go_offline() {
    // The server still answers and still logs each request; it is the 503 that the recorder takes
    // as being offline. Tests can therefore count upload attempts in this state too.
    server.set_handler(kReport, [](const LoggedRequest&) { return ScriptedReply::raw(503, "busy", "text/plain"); });
  }
  void go_back_online() { server.set_handler(kReport, FakeCloudServer::default_reply); }

  // The first flush of a run, as the window starts it shortly after start.
  void first_flush(UsageRecorder& r, UsageChannel& channel) {
    r.start_usage_flush();
    // A failed ASSERT ends only this helper, and the calling test runs on.
    ASSERT_TRUE(channel.settle(r));
  }

  std::vector<std::string> types_of(const std::vector<Json>& events) {
    std::vector<std::string> types;
    for (const auto& e : events) types.push_back(e.get_string("event_type", ""));
    return types;
  }
  static int count_of(const std::vector<std::string>& types, const std::string& type) {
    return static_cast<int>(std::count(types.begin(), types.end(), type));
  }
  // Only client_status events count here, because app_open carries a status member as well.
  static std::vector<std::string> statuses(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.get_string("event_type", "") == "client_status") out.push_back(e.get_string("status", ""));
    }
    return out;
  }
  // An empty list fails too, since it gives no session instead of one.
  static void expect_each_once_one_session(const std::vector<Json>& events) {
    std::set<std::string> ids;
    std::set<std::string> sessions;
    for (const auto& e : events) {
      EXPECT_TRUE(ids.insert(e.get_string("event_id", "")).second) << e.dump();
      sessions.insert(e.get_string("session_id", ""));
    }
    EXPECT_EQ(sessions.size(), 1u);
  }

  static ScanActionFigures scan_figures() {
    ScanActionFigures f;
    f.scan_result = "success";
    f.elapsed_seconds = 1.5;
    f.txt_found_count = 2;
    f.valid_txt_count = 2;
    f.report_type_count = 1;
    f.txt_total_bytes = 2048;
    f.report_names = {U"R"};
    return f;
  }

  // Recorders are locals of the test bodies, so they are destroyed before this member and the
  // server is still there for their last requests.
  FakeCloudServer server;
};

TEST_F(UsageRecorderTest, OnlineRunDeliversEveryEventOnceAndEndsWithSessionAndExited) {
  UsageChannel channel;
  auto r = make_recorder(channel);
  r->queue_usage_event(app_open_event(r->session()));
  r->send_status_heartbeat();  // right after start: still offline, nothing
  first_flush(*r, channel);
  ASSERT_TRUE(r->cloud_online());

  // Now online, the heartbeat sends the current status; this is the "idle" that heads the expected
  // list below.
  r->send_status_heartbeat();
  r->report_client_status("scanning");
  r->report_client_status("scanning");  // unchanged: nothing
  r->report_scan_action(scan_figures());
  for (int i = 0; i < 5; ++i) r->report_client_log("导出失败 [LocalLog] /home/u/out/parser_error.log", 1, "conversion_failed");
  EXPECT_EQ(r->buffered_client_logs(), 0u) << "five errors online go to the queue";
  // A sixth line starts a new batch and stays in the buffer, so only the session end can deliver
  // it.
  r->report_client_log("one more", 1, "x");
  ASSERT_TRUE(channel.settle(*r));

  ASSERT_TRUE(r->begin_exit());
  r->end_session(InstallKind::standalone);
  EXPECT_FALSE(r->begin_exit()) << "the exit path runs once";

  const auto events = testing::received_events(server);
  const auto types = types_of(events);
  expect_each_once_one_session(events);
  EXPECT_EQ(count_of(types, "app_open"), 1);
  EXPECT_EQ(count_of(types, "app_session"), 1);
  EXPECT_EQ(count_of(types, "scan_action"), 1);
  EXPECT_EQ(count_of(types, "client_log"), 6) << "the buffered line goes at exit";
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"idle", "scanning", "exited"}));
  for (const auto& e : events) {
    if (e.get_string("event_type", "") == "client_log" && e.get_string("diagnostic_code", "") != "x") {
      EXPECT_EQ(e.get_string("message", ""), "导出失败 [LocalLog] [路径]");
    }
  }
  // A recorder starts out offline, so the first successful flush already counts as a return and
  // logs the line once.
  ASSERT_EQ(channel.posted_logs().size(), 1u);
  EXPECT_EQ(channel.posted_logs()[0].text, kBackOnline);
}

TEST_F(UsageRecorderTest, OfflineRunQueuesAndTheNextRunDeliversIt) {
  go_offline();
  std::string first_session;
  {
    UsageChannel channel;
    auto r = make_recorder(channel);
    first_session = r->session().session_id;
    r->queue_usage_event(app_open_event(r->session()));
    // Stored first: an upload of an empty queue asks no server and counts as online.
    ASSERT_TRUE(channel.settle(*r));
    first_flush(*r, channel);
    ASSERT_FALSE(r->cloud_online());
    // The 503 ends the flush with an error event. Handling that event is what leaves the recorder
    // offline.
    EXPECT_EQ(channel.handled["usage_flush_error"], 1);

    r->report_client_status("scanning");
    r->send_status_heartbeat();
    EXPECT_EQ(r->client_status(), "scanning");
    EXPECT_EQ(r->pending_events(), 0u) << "no status event while offline";
    // Offline the batch holds twenty lines instead of five, so nineteen must still be in memory.
    for (int i = 0; i < 19; ++i) r->report_client_log("e", 1, "c");
    EXPECT_EQ(r->buffered_client_logs(), 19u);
    r->report_client_log("e", 1, "c");
    EXPECT_EQ(r->buffered_client_logs(), 0u) << "the twentieth moves all to the queue";
    r->report_scan_action(scan_figures());
    ASSERT_TRUE(channel.settle(*r));
    EXPECT_EQ(channel.handled["usage_flush_error"], 1) << "no flush starts while offline";

    // The failed first flush has already made requests, so the exit is judged by the difference
    // and not by zero.
    const auto before = server.requests_to(kReport).size();
    ASSERT_TRUE(r->begin_exit());
    r->end_session(InstallKind::installed);
    EXPECT_EQ(server.requests_to(kReport).size(), before) << "offline: no upload at exit";
    EXPECT_TRUE(channel.posted_logs().empty());
  }
  // The requests refused with 503 are in the log as well; without clearing it their events would
  // be counted a second time.
  server.clear_log();
  go_back_online();

  UsageChannel channel;
  // This recorder has a session of its own but queues no event, so everything the server receives
  // must carry the first run's session id.
  auto r = make_recorder(channel);
  first_flush(*r, channel);
  ASSERT_TRUE(r->cloud_online());
  const auto events = testing::received_events(server);
  const auto types = types_of(events);
  expect_each_once_one_session(events);
  EXPECT_EQ(events.front().get_string("session_id", ""), first_session);
  EXPECT_EQ(count_of(types, "app_open"), 1);
  EXPECT_EQ(count_of(types, "scan_action"), 1);
  EXPECT_EQ(count_of(types, "client_log"), 20);
  EXPECT_EQ(count_of(types, "app_session"), 1);
  // The "scanning" report and the heartbeat made offline were dropped, not stored, so only the
  // exit status arrives.
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"exited"}));
  ASSERT_EQ(channel.posted_logs().size(), 1u);
  EXPECT_EQ(channel.posted_logs()[0].text, kBackOnline);
}

TEST_F(UsageRecorderTest, OnlineBatchesFiveLogsAndLogsTheReturnOnce) {
  UsageChannel channel;
  auto r = make_recorder(channel);
  r->set_cloud_online(true);
  // Setting the same state again is no change, so the line about the return is logged once and not
  // twice.
  r->set_cloud_online(true);
  ASSERT_TRUE(channel.settle(*r));
  EXPECT_EQ(channel.posted_logs().size(), 1u);
  for (int i = 0; i < 4; ++i) r->report_client_log("e", 1, "c");
  EXPECT_EQ(r->buffered_client_logs(), 4u);
  r->report_client_log("e", 1, "c");
  EXPECT_EQ(r->buffered_client_logs(), 0u);
  ASSERT_TRUE(channel.settle(*r));

  // Going offline hands the buffer on; the next return logs the line again.
  r->report_client_log("e", 1, "c");
  // One line is far below either batch size; it is the change to offline that empties the buffer.
  r->set_cloud_online(false);
  EXPECT_EQ(r->buffered_client_logs(), 0u);
  r->set_cloud_online(true);
  ASSERT_TRUE(channel.settle(*r));
  EXPECT_EQ(channel.posted_logs().size(), 2u);
}

TEST_F(UsageRecorderTest, EventsStillPendingAtExitAreStoredOnceBeforeTheSession) {
  UsageChannel channel;
  auto r = make_recorder(channel);
  first_flush(*r, channel);
  std::set<std::string> ids;
  for (int i = 0; i < 30; ++i) {
    // The statuses differ only to make thirty distinct events; the ids are kept to check each one
    // at the end.
    Json e = client_status_event(r->session(), "s" + std::to_string(i));
    ids.insert(e.get_string("event_id", ""));
    r->queue_usage_event(e);
  }
  // The writer is still at work when the exit path begins.
  ASSERT_TRUE(r->begin_exit());
  // The writer and the exit path could both store the same event, or neither. Each id arriving
  // exactly once shows that end_session takes over what is pending without storing it again.
  r->end_session(InstallKind::standalone);
  EXPECT_EQ(r->pending_events(), 0u);

  const auto events = testing::received_events(server);
  expect_each_once_one_session(events);
  std::set<std::string> got;
  for (const auto& e : events) got.insert(e.get_string("event_id", ""));
  for (const auto& id : ids) EXPECT_EQ(got.count(id), 1u) << id;
  EXPECT_EQ(count_of(types_of(events), "app_session"), 1);
}

TEST_F(UsageRecorderTest, UploadAtExitMakesOnePassWhenTheServerTakesNothing) {
  UsageChannel channel;
  auto r = make_recorder(channel);
  first_flush(*r, channel);
  ASSERT_TRUE(r->cloud_online());
  server.set_handler(kReport, [](const LoggedRequest&) {
    Json reply = Json::object();
    reply.set("ok", true);
    // The reply is a success that confirms no event id, so the pass counts as 0 uploaded and the
    // loop stops although events are still pending.
    reply.set("accepted_event_ids", Json::array());
    return ScriptedReply::json(200, reply);
  });
  // The server accepts nothing: one pass with "uploaded" 0.
  const auto before = server.requests_to(kReport).size();
  ASSERT_TRUE(r->begin_exit());
  r->end_session(InstallKind::standalone);
  EXPECT_EQ(server.requests_to(kReport).size(), before + 1);
  // 600 ms is the pause between two passes. Other sleeps may occur, so only this value is ruled
  // out.
  for (long ms : channel.sleeps()) EXPECT_NE(ms, 600) << "one pass, no pause";
}

TEST_F(UsageRecorderTest, FlushThreadReportsTheSumOfItsPasses) {
  auto cloud = std::make_shared<CloudClient>("Tabrix", "2.1.10", "", "");
  UsageChannel channel;
  UsageRecorder r(cloud, UsageSession::start(), channel.hooks());
  // The events go straight into the client's queue, past the recorder's writer, so the whole
  // backlog is there before the flush starts.
  for (int i = 0; i < 260; ++i) cloud->enqueue_usage_event(client_status_event(r.session(), "idle"));
  r.start_usage_flush();
  ASSERT_TRUE(channel.settle(r));
  // Going online starts one more flush, which finds nothing to send.
  ASSERT_EQ(channel.seen.size(), 2u);
  EXPECT_EQ(ui_event_name(channel.seen[0].type), "usage_flush_done");
  // The 260 events need two requests with one pause between them, and the result must carry the
  // sum, not the count of the last pass.
  EXPECT_EQ(std::get<UsageFlushResult>(channel.seen[0].payload).uploaded, 260);
  EXPECT_EQ(std::get<UsageFlushResult>(channel.seen[0].payload).pending, 0);
  // Still two after the second flush: with an empty queue it makes no request.
  EXPECT_EQ(server.requests_to(kReport).size(), 2u);
  EXPECT_EQ(channel.sleeps(), std::vector<long>{600});
  EXPECT_TRUE(r.cloud_online());
}

TEST_F(UsageRecorderTest, UploadFailureAtExitIsQuietAndKeepsTheSession) {
  UsageChannel channel;
  auto r = make_recorder(channel);
  first_flush(*r, channel);
  ASSERT_TRUE(r->cloud_online());
  // The recorder still believes it is online, so the exit path does try to upload and meets the
  // 503.
  go_offline();
  ASSERT_TRUE(r->begin_exit());
  r->end_session(InstallKind::installed);
  EXPECT_EQ(r->client_status(), "exited");
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root / "local" / "Tabrix" / "usage_queue_v2")) {
    // The bool adds 1 for a file and 0 for a folder. Each queued event is one file, so this counts
    // events.
    files += e.is_regular_file();
  }
  EXPECT_EQ(files, 2u) << "app_session and exited wait for the next run";
}

TEST_F(UsageRecorderTest, PortableCopyOfflineLeavesNoQueueAndAnInstalledOneKeepsIt) {
  go_offline();
  const fs::path local = root / "local" / "Tabrix";
  {
    UsageChannel channel;
    auto r = make_recorder(channel, /*portable=*/true);
    r->queue_usage_event(app_open_event(r->session()));
    ASSERT_TRUE(channel.settle(*r));
    first_flush(*r, channel);
    ASSERT_FALSE(r->cloud_online());
    // Checked while it exists, so that its absence after end_session proves a removal and not a
    // folder that was never made.
    ASSERT_TRUE(fs::exists(local / "sfxq"));
    ASSERT_TRUE(r->begin_exit());
    r->end_session(InstallKind::portable);
    EXPECT_FALSE(fs::exists(local / "sfxq"));
  }
  UsageChannel channel;
  auto r = make_recorder(channel);
  r->queue_usage_event(app_open_event(r->session()));
  ASSERT_TRUE(channel.settle(*r));
  // No flush has run, so this recorder is still offline and the exit stores its events without an
  // upload.
  ASSERT_TRUE(r->begin_exit());
  r->end_session(InstallKind::installed);
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(local / "usage_queue_v2")) files += e.is_regular_file();
  EXPECT_EQ(files, 3u) << "app_open, app_session and exited stay for the next run";
}

TEST_F(UsageRecorderTest, FailedSessionEnqueueSkipsTheRestOfTheSessionEnd) {
  UsageChannel channel;
  auto r = make_recorder(channel);
  first_flush(*r, channel);
  ASSERT_TRUE(r->cloud_online());
  // One line is below the online batch of five, so it waits in memory, where the last check looks
  // for it.
  r->report_client_log("kept", 1, "c");
  // Every application-data folder is now a file: no queue folder can be made.
  for (const char* name : {"local", "roaming", "programdata"}) {
    // The folder has to go first, because a file cannot be written over it.
    fs::remove_all(root / name);
    write_text(root / name, "x");
  }
  const auto before = server.requests_to(kReport).size();
  ASSERT_TRUE(r->begin_exit());
  // Storing app_session is the first step that fails. The log flush, the exited status and the
  // upload depend on it and are skipped, and no exception reaches the caller.
  r->end_session(InstallKind::standalone);
  EXPECT_EQ(server.requests_to(kReport).size(), before) << "no upload passes";
  EXPECT_NE(r->client_status(), "exited");
  EXPECT_EQ(r->buffered_client_logs(), 1u) << "the log flush did not run";
}

TEST_F(UsageRecorderTest, FailedLogEnqueueAtExitKeepsTheBatchAndSaysSo) {
  UsageChannel channel;
  auto r = make_recorder(channel);
  r->report_client_log("a", 1, "c");
  r->report_client_log("b", 1, "c");
  for (const char* name : {"local", "roaming", "programdata"}) write_text(root / name, "x");
  ASSERT_TRUE(r->begin_exit());
  // Called directly because end_session would stop at the session event, as in the test above, and
  // never reach the log buffer.
  r->flush_client_log_buffer();
  EXPECT_EQ(r->buffered_client_logs(), 2u);
  ASSERT_EQ(channel.pane_lines().size(), 1u);
  // rfind with position 0 tests for a prefix; the error text after it is left unchecked.
  EXPECT_EQ(channel.pane_lines()[0].rfind("[云端] 日志本地缓存失败：", 0), 0u);
}

TEST_F(UsageRecorderTest, WriterFailureIsLoggedAndTheEventRetriedLater) {
  for (const char* name : {"local", "roaming", "programdata"}) write_text(root / name, "x");
  UsageChannel channel;
  auto r = make_recorder(channel);
  r->queue_usage_event(app_open_event(r->session()));
  ASSERT_TRUE(channel.settle(*r));
  EXPECT_EQ(channel.handled["usage_queue_error"], 1);
  ASSERT_EQ(channel.pane_lines().size(), 1u);
  EXPECT_EQ(channel.pane_lines()[0].rfind("[云端] 事件本地缓存失败：", 0), 0u);
  // The event the writer could not store goes back to pending, so a disk error does not lose it.
  EXPECT_EQ(r->pending_events(), 1u);

  for (const char* name : {"local", "roaming", "programdata"}) fs::remove(root / name);
  // A new event starts the writer again, which also takes the one left over. The order is kept:
  // app_open still arrives first.
  r->queue_usage_event(client_status_event(r->session(), "idle"));
  ASSERT_TRUE(channel.settle(*r));
  EXPECT_EQ(r->pending_events(), 0u);
  first_flush(*r, channel);
  EXPECT_EQ(types_of(testing::received_events(server)), (std::vector<std::string>{"app_open", "client_status"}));
}

}  // namespace
}  // namespace mml::app
