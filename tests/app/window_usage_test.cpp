// The window's usage events as the test server opens them, driven through
// the window as a user drives it: start, heartbeats, scans, exports, a failed
// export, closing; online, offline, and the next run that delivers what an
// offline run kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "app/start/graphical_setup.h"
#include "app/tasks/progress_estimate.h"
#include "cloud/cloud_client.h"
#include "foundation/time_helpers.h"
#include "tests/app/usage_test_support.h"
#include "tests/engine/engine_test_support.h"
#include "window_test_support.h"

namespace mml::app::test {
namespace {

namespace fs = std::filesystem;
using mml::testing::FakeCloudServer;
using mml::testing::LoggedRequest;
using mml::testing::ScriptedReply;

constexpr const char* kReport = "/api/usage/report";
constexpr const char* kBackOnline = "[云端] 已恢复联网，离线期间的本地日志正在上传云服务器。";
constexpr double kBytesPerMiB = 1048576.0;

// The members of an event as the window built it: the queue's own stamp
// "queued_at_utc" left out.
std::set<std::string> members(const Json& event) {
  std::set<std::string> keys;
  for (const auto& [key, value] : event.as_object()) {
    if (key != "queued_at_utc") keys.insert(key);
  }
  return keys;
}

std::vector<Json> of_type(const std::vector<Json>& events, const std::string& type) {
  std::vector<Json> out;
  for (const auto& e : events) {
    if (e.get_string("event_type", "") == type) out.push_back(e);
  }
  return out;
}

std::multiset<std::string> statuses(const std::vector<Json>& events) {
  std::multiset<std::string> out;
  for (const auto& e : of_type(events, "client_status")) out.insert(e.get_string("status", ""));
  return out;
}

std::vector<std::string> texts(const Json& array) {
  std::vector<std::string> out;
  for (const auto& item : array.as_array()) out.push_back(item.as_string());
  return out;
}

// Every event arrived once, and all of them name one session.
void expect_each_once_in_session(const std::vector<Json>& events, const std::string& session_id) {
  std::set<std::string> ids;
  for (const auto& e : events) {
    EXPECT_TRUE(ids.insert(e.get_string("event_id", "")).second) << "twice: " << e.dump();
    EXPECT_EQ(e.get_string("session_id", ""), session_id) << e.dump();
  }
}

// The one event of `type`; an empty object (and a failure) when there is
// not exactly one.
Json only_one(const std::vector<Json>& events, const std::string& type) {
  const auto found = of_type(events, type);
  EXPECT_EQ(found.size(), 1u) << type;
  return found.size() == 1 ? found[0] : Json::object();
}

// Table rows name themselves, in test names and in ctest's list.
template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}
constexpr auto kCaseName = [](const auto& info) { return std::string(info.param.name); };

int count_lines(const std::string& text, const std::string& line) {
  int n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

class WindowUsage : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    track_heartbeats();
  }
  void TearDown() override {
    uploads_released = true;
    WindowTest::TearDown();
  }

  // Metadata and usage uploads answer 503: the start-up sync fails and so
  // does every upload.
  void go_offline() {
    for (const char* path : {"/api/meta", "/api/meta/secure", kReport}) {
      server->set_handler(path, [](const LoggedRequest&) { return ScriptedReply::raw(503, "busy", "text/plain"); });
    }
  }
  void go_online() {
    for (const char* path : {"/api/meta", "/api/meta/secure", kReport}) {
      server->set_handler(path, FakeCloudServer::default_reply);
    }
  }
  // Usage uploads wait for `uploads_released`: no upload thread ends, so
  // the window's online flag stays as it is until then.
  void hold_uploads() {
    server->set_handler(kReport, [this](const LoggedRequest& request) {
      while (!uploads_released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return FakeCloudServer::default_reply(request);
    });
  }

  // Each heartbeat is noted after the window's own slot ran: the status it
  // carried while online, a count while offline.
  void track_heartbeats() {
    QObject::connect(probe().status_heartbeat_timer(), &QTimer::timeout, window.get(), [this] {
      if (probe().usage().cloud_online()) {
        beats_online.push_back(probe().usage().client_status());
      } else {
        ++beats_offline;
      }
    });
  }
  void shorten_heartbeat(int ms) { probe().status_heartbeat_timer()->start(ms); }
  // The statuses the server should have: one per heartbeat while online,
  // plus each change.
  std::multiset<std::string> expected_statuses(std::initializer_list<const char*> changes) const {
    std::multiset<std::string> out(beats_online.begin(), beats_online.end());
    for (const char* s : changes) out.insert(s);
    return out;
  }

  bool online() const { return probe().usage().cloud_online(); }
  // The start-up sync has ended and been handled.
  bool sync_done() const {
    return !probe().startup_sync_running() && !server->requests_to("/api/meta").empty();
  }
  // No usage thread or start-up sync of the window runs.
  bool quiet() const { return !probe().startup_sync_running() && !probe().usage().threads_running(); }
  // Offline from the start: the sync failed and so did the first upload.
  void wait_offline() {
    ASSERT_TRUE(wait_for([this] { return sync_done() && !server->requests_to(kReport).empty() && quiet(); }));
    ASSERT_FALSE(online());
  }
  void wait_online() { ASSERT_TRUE(wait_for([this] { return online(); })); }

  // The heartbeat stops and the usage threads finish, then the window is
  // closed as the user closes it.
  void close_window() {
    probe().status_heartbeat_timer()->stop();
    ASSERT_TRUE(wait_for([this] { return quiet(); }));
    window->close();
  }

  // The next run of the program in the same folders.
  void restart() {
    ASSERT_TRUE(wait_for([this] { return quiet(); }));
    const fs::path icon = fs::path(app_data().toStdString()) / "Tabrix/icons" /
                          ("logo_" + probe().icon_skin_id().toStdString() + ".ico");
    ASSERT_TRUE(wait_for([&] { return fs::exists(icon); }, 5000));
    window.reset();
    window = make_main_window();
    window->show();
    window->start_startup_sync();
    beats_online.clear();
    beats_offline = 0;
    track_heartbeats();
  }

  // An export that fails: the output folder is a file.
  // The output folder is a file, so the export fails naming it.
  void failed_export(const std::string& blocked_name = "blocked") {
    const fs::path blocked = fs::path(home().toStdString()) / blocked_name;
    mml_test::write_bytes(blocked, "a file, not a folder");
    widgets().output_dir_edit->setText(QString::fromStdString(blocked.string()));
    export_now();
    ASSERT_EQ(widgets().status_label->text(), QStringLiteral("任务失败，请查看日志。"));
  }

  std::vector<Json> events() const { return mml::testing::received_events(*server); }
  // Everything this run delivered, checked for one session and each event once.
  std::vector<Json> delivered() const {
    std::vector<Json> all = events();
    expect_each_once_in_session(all, session_id());
    return all;
  }
  std::string session_id() const { return probe().usage().session().session_id; }
  fs::path queue_folder() const { return fs::path(home().toStdString()) / "local/Tabrix/usage_queue_v2"; }
  std::size_t queued_files() const {
    std::size_t n = 0;
    if (!fs::exists(queue_folder())) return 0;
    for (const auto& e : fs::recursive_directory_iterator(queue_folder())) n += e.is_regular_file();
    return n;
  }

  std::atomic<bool> uploads_released{false};
  int beats_offline = 0;
  std::vector<std::string> beats_online;
};

TEST_F(WindowUsage, OpenEventThenOneStatusPerHeartbeatOnceOnline) {
  go_offline();
  hold_uploads();
  shorten_heartbeat(30);
  ASSERT_TRUE(wait_for([this] { return sync_done() && beats_offline >= 3; }));
  uploads_released = true;
  wait_online();
  ASSERT_TRUE(wait_for([this] { return beats_online.size() >= 3; }));
  close_window();

  const auto all = delivered();
  const Json e = only_one(all, "app_open");
  EXPECT_EQ(members(e), (std::set<std::string>{"event_type", "event_id", "app_title", "app_version", "session_id",
                                               "opened_at_utc", "opened_at_local", "opened_at", "status"}));
  EXPECT_EQ(e.get_string("app_title", ""), "Tabrix");
  EXPECT_EQ(e.get_string("app_version", ""), "2.1.10");
  EXPECT_EQ(e.get_string("status", ""), "idle");
  EXPECT_EQ(e.get_string("opened_at_utc", ""), probe().usage().session().opened_at_utc);
  EXPECT_EQ(e.get_string("opened_at_local", ""), probe().usage().session().opened_at_local);
  const auto opened = parse_iso8601(e.get_string("opened_at_utc", ""));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(e.get_string("opened_at", ""), format_utc8_time(*opened));

  // Offline beats (and the one the window sends as it starts) build nothing.
  EXPECT_EQ(statuses(all), expected_statuses({"exited"}));
  EXPECT_EQ(count_lines(log_text(), kBackOnline), 1) << log_text();
}

struct ScanCase {
  const char* name;
  std::vector<std::string> captures;  // sample files copied in
  bool text_without_reports;          // plus a TXT file the scanner finds nothing in
  std::string result;
  std::int64_t found, valid, report_types;
};

class ScanOutcome : public WindowUsage, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanOutcome, ScanActionCarriesTheScansFigures) {
  const ScanCase& c = GetParam();
  const fs::path folder = fs::path(home().toStdString()) / "scan";
  fs::create_directories(folder);
  std::int64_t bytes = 0;
  for (const auto& name : c.captures) {
    fs::copy_file(fs::path(MML_SOURCE_DIR) / "examples" / name, folder / name);
    bytes += static_cast<std::int64_t>(fs::file_size(folder / name));
  }
  if (c.text_without_reports) mml_test::write_bytes(folder / "notes.txt", "nothing to parse here\n");
  wait_online();
  scan(folder);
  close_window();

  const auto all = delivered();
  const Json e = only_one(all, "scan_action");
  EXPECT_EQ(members(e), (std::set<std::string>{"event_type", "event_id", "session_id", "app_version", "scan_result",
                                               "scan_elapsed_seconds", "txt_found_count", "valid_txt_count",
                                               "report_type_count", "txt_total_bytes", "txt_total_mb",
                                               "scan_seconds_per_file", "report_names", "mml_commands",
                                               "reported_at"}));
  EXPECT_EQ(e.get_string("scan_result", ""), c.result);
  EXPECT_EQ(e["txt_found_count"].as_int64(), c.found);
  EXPECT_EQ(e["valid_txt_count"].as_int64(), c.valid);
  EXPECT_EQ(e["report_type_count"].as_int64(), c.report_types);
  EXPECT_EQ(e["txt_total_bytes"].as_int64(), bytes);
  EXPECT_DOUBLE_EQ(e["txt_total_mb"].as_double(),
                   round_3_decimals_half_away(static_cast<double>(bytes) / kBytesPerMiB));
  const double elapsed = e["scan_elapsed_seconds"].as_double();
  EXPECT_GE(elapsed, 0.0);
  EXPECT_DOUBLE_EQ(elapsed, round_3_decimals_half_away(elapsed)) << "rounded to thousandths";
  EXPECT_DOUBLE_EQ(e["scan_seconds_per_file"].as_double(),
                   c.valid > 0 ? round_3_decimals_half_away(elapsed / static_cast<double>(c.valid)) : 0.0);
  if (c.result == "success") {
    EXPECT_EQ(texts(e["report_names"]), (std::vector<std::string>{"小区信息", "基站功能", "单板状态"}));
    EXPECT_FALSE(texts(e["mml_commands"]).empty());
  } else {
    EXPECT_TRUE(e["report_names"].as_array().empty());
    EXPECT_TRUE(e["mml_commands"].as_array().empty());
  }
  // Online: the scan's status changes went out as they happened.
  EXPECT_EQ(statuses(all), expected_statuses({"scanning", "idle", "exited"}));
}

INSTANTIATE_TEST_SUITE_P(
    WindowUsage, ScanOutcome,
    ::testing::Values(ScanCase{"captures", {"site_a.txt", "site_b.txt"}, true, "success", 3, 2, 3},
                      ScanCase{"text_without_reports", {}, true, "no_valid_txt", 1, 0, 0},
                      ScanCase{"empty_folder", {}, false, "no_valid_txt", 0, 0, 0}),
    kCaseName);

TEST_F(WindowUsage, ExportSendsItsPhaseAndActionWithTheFigures) {
  wait_online();
  shorten_heartbeat(20);
  const fs::path folder = sample_folder();
  const auto bytes = static_cast<std::int64_t>(fs::file_size(folder / "a.txt") + fs::file_size(folder / "b.txt"));
  scan(folder);
  widgets().output_dir_edit->setText(home() + QStringLiteral("/out"));
  export_now();
  const Json perf = probe().cloud().local_state()["local_parse_perf"];
  close_window();

  const auto all = delivered();
  const Json p = only_one(all, "parse_phase_completed");
  EXPECT_EQ(p.get_string("status", ""), "writing");
  EXPECT_EQ(p["timing_schema_version"].as_int64(), 2);
  EXPECT_EQ(p.get_string("app_version", ""), "2.1.10");
  EXPECT_EQ(p["file_count"].as_int64(), 2);
  EXPECT_EQ(p["txt_total_bytes"].as_int64(), bytes);
  EXPECT_DOUBLE_EQ(p["txt_total_mb"].as_double(),
                   round_3_decimals_half_away(static_cast<double>(bytes) / kBytesPerMiB));
  EXPECT_DOUBLE_EQ(p["parse_seconds_per_file"].as_double(),
                   round_3_decimals_half_away(p["parse_elapsed_seconds"].as_double() / 2));
  EXPECT_FALSE(p.get_string("reported_at", "").empty());

  const Json x = only_one(all, "export_action");
  const double scan_seconds = only_one(all, "scan_action")["scan_elapsed_seconds"].as_double();
  const double parse = x["parse_elapsed_seconds"].as_double();
  const double write = x["write_elapsed_seconds"].as_double();
  EXPECT_EQ(x.get_string("status", ""), "idle");
  EXPECT_EQ(x.get_string("app_version", ""), "2.1.10");
  EXPECT_EQ(x["txt_file_count"].as_int64(), 2);
  EXPECT_DOUBLE_EQ(x["scan_elapsed_seconds"].as_double(), scan_seconds) << "the last scan's duration";
  EXPECT_DOUBLE_EQ(x["comprehensive_elapsed_seconds"].as_double(),
                   round_3_decimals_half_away(parse + scan_seconds + write));
  EXPECT_DOUBLE_EQ(x["scan_seconds_per_file"].as_double(), round_3_decimals_half_away(scan_seconds / 2));
  EXPECT_DOUBLE_EQ(x["parse_seconds_per_file"].as_double(), round_3_decimals_half_away(parse / 2));
  EXPECT_DOUBLE_EQ(x["write_seconds_per_file"].as_double(), round_3_decimals_half_away(write / 2));
  EXPECT_FALSE(x.get_string("closed_at_utc", "").empty());
  EXPECT_FALSE(x.get_string("reported_at", "").empty());
  // Per GiB, from this machine's statistics the export has just added to.
  const double gib = perf["bytes"].as_double() / 1073741824.0;
  ASSERT_GT(gib, 0.0);
  const double sp = perf["seconds_parse"].as_double(), sw = perf["seconds_write"].as_double();
  EXPECT_DOUBLE_EQ(x["avg_seconds_per_gb"].as_double(), round_3_decimals_half_away((sp + sw) / gib));
  EXPECT_DOUBLE_EQ(x["avg_seconds_per_gb_parse"].as_double(), round_3_decimals_half_away(sp / gib));
  EXPECT_DOUBLE_EQ(x["avg_seconds_per_gb_write"].as_double(), round_3_decimals_half_away(sw / gib));

  // Every heartbeat carried the status of its moment; each change went out once.
  EXPECT_EQ(statuses(all), expected_statuses({"scanning", "idle", "parsing", "writing", "idle", "exited"}));
}

struct ErrorLogCase {
  const char* name;
  bool failed_export;  // else a task end that throws
  std::string code;
  std::vector<std::string> message_parts;  // in this order
  // The name in the path the failure names; its blanks and letters would
  // stop a scan for paths, so no part of it may leave.
  std::string named;
};

class ErrorLog : public WindowUsage, public ::testing::WithParamInterface<ErrorLogCase> {};

TEST_P(ErrorLog, ArrivesGradedAndWithoutItsPath) {
  const ErrorLogCase& c = GetParam();
  wait_online();
  if (c.failed_export) {
    scan(sample_folder());
    failed_export(c.named);
    const std::string log = log_text();
    ASSERT_NE(log.find("\n[LocalLog] " + home().toStdString() + "/parser_error_"), std::string::npos) << log;
  } else {
    const std::string path = home().toStdString() + "/" + c.named + "/a.txt";
    probe().set_task_end_hook([path](const UiEvent& event) {
      if (event.type == UiEventType::ScanResult) throw std::runtime_error("cannot read " + path);
    });
    scan(sample_folder());
    ASSERT_TRUE(wait_for([this] { return log_text().find("界面消息处理异常：cannot read /") != std::string::npos; }));
  }
  close_window();

  const auto all = delivered();
  const Json e = only_one(all, "client_log");
  EXPECT_EQ(members(e), (std::set<std::string>{"event_type", "event_id", "logged_at_utc", "logged_at_local",
                                               "logged_at", "app_version", "session_id", "severity",
                                               "diagnostic_code", "message"}));
  EXPECT_EQ(e.get_string("severity", ""), "error");
  EXPECT_EQ(e.get_string("diagnostic_code", ""), c.code);
  const std::string message = e.get_string("message", "");
  std::size_t at = 0;
  for (const auto& part : c.message_parts) {
    at = message.find(part, at);
    ASSERT_NE(at, std::string::npos) << part << " in " << message;
  }
  for (const auto& event : all) {
    const std::string text = event.dump();
    EXPECT_EQ(text.find(home().toStdString()), std::string::npos) << "no folder name leaves: " << text;
    EXPECT_EQ(text.find(c.named.substr(c.named.find(' '))), std::string::npos) << "nor its tail: " << text;
    EXPECT_EQ(text.find(fs::path(home().toStdString()).filename().string()), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    WindowUsage, ErrorLog,
    ::testing::Values(ErrorLogCase{"failed_export", true, "conversion_failed",
                                   {"conversion failed: ", "[路径]", "\n[LocalLog] [路径]\n"}, "结果 目录 blocked"},
                      ErrorLogCase{"throwing_task_end", false, "ui_message_error",
                                   {"界面消息处理异常：cannot read [路径]"}, "captures 含 空格"}),
    kCaseName);

struct BatchCase {
  const char* name;
  bool online;
  std::size_t batch;
};

class LogBatch : public WindowUsage, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(LogBatch, ErrorLinesWaitForABatch) {
  const BatchCase& c = GetParam();
#if defined(__SANITIZE_THREAD__)
  // The held upload must outlast the failed exports; under ThreadSanitizer
  // each one paints its dialog for seconds and the client's upload time-out
  // ends the hold first, taking the window offline mid-batch. The batching
  // has no threads of its own: the other trees hold it.
  if (c.online) GTEST_SKIP() << "the held upload times out under ThreadSanitizer";
#endif
  if (c.online) {
    wait_online();
  } else {
    go_offline();
    wait_offline();
  }
  scan(sample_folder());
  if (c.online) {
    ASSERT_TRUE(wait_for([this] { return quiet(); }));
    // Every upload that ends online also hands the buffer on; held uploads
    // leave the batch size alone to decide. The hold starts after the scan
    // so that it stays well within the client's upload time-out on a slow
    // machine: a held request that timed out would take the window offline.
    hold_uploads();
  }
  for (std::size_t i = 1; i < c.batch; ++i) failed_export();
  EXPECT_EQ(probe().usage().buffered_client_logs(), c.batch - 1);
  failed_export();
  EXPECT_EQ(probe().usage().buffered_client_logs(), 0u);
  uploads_released = true;
  ASSERT_TRUE(wait_for([this] { return quiet(); }));
  EXPECT_EQ(of_type(events(), "client_log").size(), c.online ? c.batch : 0u);
}

INSTANTIATE_TEST_SUITE_P(WindowUsage, LogBatch,
                         ::testing::Values(BatchCase{"online", true, 5}, BatchCase{"offline", false, 20}),
                         kCaseName);

TEST_F(WindowUsage, OfflineRunIsDeliveredByTheNextRun) {
  go_offline();
  wait_offline();
  shorten_heartbeat(20);
  const fs::path folder = sample_folder();
  scan(folder);
  failed_export();
  EXPECT_EQ(probe().usage().client_status(), "idle");
  ASSERT_TRUE(wait_for([this] { return beats_offline >= 3; }));
  const std::string first_session = session_id();
  const auto uploads_before = server->requests_to(kReport).size();
  close_window();
  EXPECT_EQ(server->requests_to(kReport).size(), uploads_before) << "offline: no upload at exit";
  EXPECT_EQ(count_lines(log_text(), kBackOnline), 0);
  EXPECT_TRUE(beats_online.empty());

  // What the refusing server saw was not taken.
  server->clear_log();
  go_online();
  restart();
  // The recovery line goes through the event channel, so it reaches the log
  // one drain after the upload that brought the window back online.
  ASSERT_TRUE(wait_for([&] {
    return !of_type(events(), "app_session").empty() && quiet() && sync_done() &&
           count_lines(log_text(), kBackOnline) >= 1;
  }));
  std::vector<Json> first_run;
  for (const auto& e : events()) {
    if (e.get_string("session_id", "") == first_session) first_run.push_back(e);
  }
  expect_each_once_in_session(first_run, first_session);
  std::multiset<std::string> types;
  for (const auto& e : first_run) types.insert(e.get_string("event_type", ""));
  EXPECT_EQ(types, (std::multiset<std::string>{"app_open", "scan_action", "client_log", "app_session",
                                                "client_status"}));
  EXPECT_EQ(statuses(first_run), (std::multiset<std::string>{"exited"})) << "no status change of the offline run";
  EXPECT_EQ(count_lines(log_text(), kBackOnline), 1) << log_text();

  // The new run's own events follow under its own session.
  const std::string second_session = session_id();
  EXPECT_NE(second_session, first_session);
  close_window();
  std::vector<Json> second_run;
  for (const auto& e : events()) {
    if (e.get_string("session_id", "") != first_session) second_run.push_back(e);
  }
  expect_each_once_in_session(second_run, second_session);
  EXPECT_EQ(of_type(second_run, "app_open").size(), 1u);
  EXPECT_EQ(of_type(second_run, "app_session").size(), 1u);
}

struct CloseCase {
  const char* name;
  bool online;
};

class ClosingTwice : public WindowUsage, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingTwice, EndsTheSessionOnce) {
  const CloseCase& c = GetParam();
  if (c.online) {
    wait_online();
  } else {
    go_offline();
    wait_offline();
  }
  int close_events = 0;
  struct CloseCounter : QObject {
    int* count;
    explicit CloseCounter(int* n) : count(n) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Close) ++*count;
      return false;
    }
  } counter(&close_events);
  window->installEventFilter(&counter);
  server->clear_log();  // a refused upload takes nothing
  close_window();
  const auto after_first = server->requests_to(kReport).size();
  const std::size_t files_after_first = queued_files();
  // The window is hidden now; a close request still reaches it.
  QCloseEvent again;
  QCoreApplication::sendEvent(window.get(), &again);
  window->removeEventFilter(&counter);
  EXPECT_EQ(close_events, 2);
  EXPECT_EQ(server->requests_to(kReport).size(), after_first) << "the second close sends nothing";
  EXPECT_EQ(queued_files(), files_after_first) << "and stores nothing";

  const auto all = delivered();
  if (c.online) {
    EXPECT_GT(after_first, 0u);
    EXPECT_EQ(of_type(all, "app_session").size(), 1u);
    EXPECT_EQ(statuses(all), expected_statuses({"exited"}));
    EXPECT_EQ(queued_files(), 0u) << "the exit path's upload emptied the queue";
  } else {
    EXPECT_EQ(after_first, 0u) << "offline: no upload at exit";
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(queued_files(), 3u) << "app_open, app_session and exited wait for the next run";
  }
}

INSTANTIATE_TEST_SUITE_P(WindowUsage, ClosingTwice,
                         ::testing::Values(CloseCase{"online", true}, CloseCase{"offline", false}),
                         kCaseName);

}  // namespace
}  // namespace mml::app::test
