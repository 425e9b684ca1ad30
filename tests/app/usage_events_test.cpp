// Members and values of the GUI's usage events, and the shared upload loop.
#include "app/usage/usage_events.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "app/tasks/run_statistics.h"
#include "app/usage/usage_upload_passes.h"
#include "foundation/time_helpers.h"

namespace mml::app {
namespace {

// Checks the JSON documents that describe a usage session and the rules that stop a repeated
// upload. The event tests hand a session, with figures or a Json of statistics where needed, to a
// builder and read the result back by member name; no server or queue takes part. The upload tests
// run the loop on scripted replies with a pause that does not wait, so the number of passes is
// exact. Small helpers reduce an event to its member names, check the form of an id and build a
// reply.
std::set<std::string> keys_of(const Json& e) {
  std::set<std::string> keys;
  for (const auto& [k, v] : e.as_object()) keys.insert(k);
  return keys;
}

// Exactly 32 lowercase hex digits: a hyphen, a capital letter or an empty string fails.
bool is_event_id(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Only the opening time differs between callers, so a test can choose a known instant, a recent
// one or text that is no time at all.
UsageSession session_at(const std::string& opened_utc) { return {"0123456789abcdef0123456789abcdef", opened_utc, "x"}; }

// The member names are compared as whole sets, so a member added to an event fails here just as a
// missing one does.
TEST(UsageEvents, EachEventCarriesExactlyItsMembers) {
  const UsageSession s = UsageSession::start();
  ScanActionFigures scan;
  scan.scan_result = "success";
  struct Case {
    const char* type;
    Json event;
    std::set<std::string> keys;
  };
  const Case cases[] = {
      {"app_open", app_open_event(s),
       {"event_type", "event_id", "app_title", "app_version", "session_id", "opened_at_utc", "opened_at_local",
        "opened_at", "status"}},
      {"app_session", app_session_event(s),
       {"schema_version", "event_id", "event_type", "app_title", "app_version", "session_id", "opened_at_utc",
        "closed_at_utc", "opened_at_local", "closed_at_local", "opened_at", "closed_at", "duration_seconds"}},
      {"client_status", client_status_event(s, "scanning"),
       {"event_type", "event_id", "session_id", "app_version", "status", "reported_at"}},
      {"scan_action", scan_action_event(s, scan),
       {"event_type", "event_id", "session_id", "app_version", "scan_result", "scan_elapsed_seconds",
        "txt_found_count", "valid_txt_count", "report_type_count", "txt_total_bytes", "txt_total_mb",
        "scan_seconds_per_file", "report_names", "mml_commands", "reported_at"}},
      {"client_log", client_log_event(s, "m", 1, "c"),
       {"event_type", "event_id", "logged_at_utc", "logged_at_local", "logged_at", "app_version", "session_id",
        "severity", "diagnostic_code", "message"}},
  };
  std::set<std::string> ids;
  for (const auto& c : cases) {
    EXPECT_EQ(keys_of(c.event), c.keys) << c.type;
    EXPECT_EQ(c.event.get_string("event_type", ""), c.type);
    EXPECT_EQ(c.event.get_string("session_id", ""), s.session_id) << c.type;
    // The version is a literal, so it must be kept equal to the one the builders write.
    EXPECT_EQ(c.event.get_string("app_version", ""), "2.1.10") << c.type;
    EXPECT_TRUE(is_event_id(c.event.get_string("event_id", ""))) << c.type;
    ids.insert(c.event.get_string("event_id", ""));
  }
  // A set drops duplicates, so five events leave five ids only when all of them differ.
  EXPECT_EQ(ids.size(), std::size(cases)) << "every event draws a fresh id";
  EXPECT_TRUE(is_event_id(s.session_id));
}

TEST(UsageEvents, OpenAndSessionTimes) {
  const Json open = app_open_event(session_at("2026-01-02T03:04:05+00:00"));
  // 1767323045 is 2026-01-02T03:04:05 UTC in Unix seconds, the same instant as the session's
  // opening time.
  EXPECT_EQ(open.get_string("opened_at", ""), format_utc8_time(1767323045));
  EXPECT_EQ(open.get_string("app_title", ""), "Tabrix");
  EXPECT_EQ(open.get_string("status", ""), "idle");

  // The clock is read before the event is built, so the duration should be no less than 90 s; the
  // two seconds above that allow for a slow run.
  const std::int64_t now = now_seconds().time_since_epoch().count();
  const Json session = app_session_event(session_at(format_utc_iso8601(now - 90)));
  EXPECT_EQ(session["schema_version"].as_int64(), 2);
  EXPECT_GE(session["duration_seconds"].as_double(), 90.0);
  EXPECT_LE(session["duration_seconds"].as_double(), 92.0);
  // A start that does not parse gives the current time and a zero duration.
  const Json broken = app_session_event(session_at("not a time"));
  EXPECT_EQ(broken["duration_seconds"].as_double(), 0.0);
  EXPECT_FALSE(broken.get_string("opened_at", "").empty());
}

TEST(UsageEvents, SecondsBetween) {
  // An end before the start gives 0 rather than -90, and so does a start that cannot be parsed.
  EXPECT_EQ(seconds_between("2026-01-01T00:00:00+00:00", "2026-01-01T00:01:30+00:00"), 90.0);
  EXPECT_EQ(seconds_between("2026-01-01T00:01:30+00:00", "2026-01-01T00:00:00+00:00"), 0.0);
  EXPECT_EQ(seconds_between("", "2026-01-01T00:00:00+00:00"), 0.0);
}

TEST(UsageEvents, ScanFigures) {
  ScanActionFigures f;
  f.scan_result = "success";
  f.elapsed_seconds = 2.0625;  // halves go away from zero: 2.063, where ties-to-even gives 2.062
  f.txt_found_count = 4;
  f.valid_txt_count = 3;
  f.report_type_count = 2;
  f.txt_total_bytes = 1572864;
  f.report_names = {U"小区配置"};
  f.mml_commands = {U"LST CELL"};
  const Json e = scan_action_event(UsageSession::start(), f);
  EXPECT_EQ(e["scan_elapsed_seconds"].as_double(), 2.063);
  // The divisor is the valid count, not the found count: 2.0625 / 3 = 0.6875 rounds to 0.688,
  // while dividing by 4 would give 0.516.
  EXPECT_EQ(e["scan_seconds_per_file"].as_double(), 0.688);
  // 1572864 / 1048576 = 1.5, so a megabyte here is 1024 * 1024 bytes.
  EXPECT_EQ(e["txt_total_mb"].as_double(), 1.5);
  EXPECT_EQ(e["txt_found_count"].as_int64(), 4);
  EXPECT_EQ(e["report_names"].dump(), "[\"小区配置\"]");
  EXPECT_EQ(e["mml_commands"].dump(), "[\"LST CELL\"]");

  ScanActionFigures none;
  none.scan_result = "no_valid_txt";
  none.elapsed_seconds = -3;
  const Json n = scan_action_event(UsageSession::start(), none);
  // A negative time is raised to zero, and the rate without file counts is zero too. Comparing the
  // dumped text also checks that the values stay reals: "0.0", not "0" or "-0.0".
  EXPECT_EQ(n["scan_elapsed_seconds"].dump(), "0.0");
  EXPECT_EQ(n["scan_seconds_per_file"].dump(), "0.0");
  EXPECT_EQ(n["txt_total_mb"].dump(), "0.0");
  EXPECT_EQ(n["report_names"].dump(), "[]");
}

TEST(UsageEvents, ClientLogIsRedactedAndGraded) {
  const UsageSession s = UsageSession::start();
  // The path is replaced as a whole, folders and file name alike, while the bracketed tag before
  // it stays.
  const Json error = client_log_event(s, "任务失败 [LocalLog] /home/u/out/parser_error_1.log", 1, "conversion_failed");
  EXPECT_EQ(error.get_string("message", ""), "任务失败 [LocalLog] [路径]");
  EXPECT_EQ(error.get_string("severity", ""), "error");
  EXPECT_EQ(error.get_string("diagnostic_code", ""), "conversion_failed");
  // Severity 2 is graded info just like 0, so the grade is not a threshold above which everything
  // is an error.
  EXPECT_EQ(client_log_event(s, "x", 0, "").get_string("severity", ""), "info");
  EXPECT_EQ(client_log_event(s, "x", 2, "").get_string("severity", ""), "info");
}

TEST(UsageEvents, PhaseAndExportEventsCompleteTheirDocuments) {
  const UsageSession s = UsageSession::start();
  Json phase = Json::object();
  phase.set("phase", "writing");
  // The builder must overwrite this event_type and yet keep the phase member, so both are set
  // beforehand.
  phase.set("event_type", "phase");
  phase.set("file_count", 4);
  phase.set("parse_elapsed_seconds", 10.0);
  phase.set("txt_total_bytes", std::int64_t{3145728});
  const Json p = parse_phase_completed_event(s, phase);
  EXPECT_EQ(p.get_string("event_type", ""), "parse_phase_completed");
  EXPECT_EQ(p.get_string("phase", ""), "writing");
  EXPECT_EQ(p["timing_schema_version"].as_int64(), 2);
  // 10.0 s / 4 files = 2.5 s, and 3145728 / 1048576 = 3.0 MB.
  EXPECT_EQ(p["parse_seconds_per_file"].as_double(), 2.5);
  EXPECT_EQ(p["txt_total_mb"].as_double(), 3.0);
  EXPECT_TRUE(is_event_id(p.get_string("event_id", "")));
  // With zero files and zero bytes the derived members are left out, unlike in a scan event, where
  // they are sent as 0.0.
  phase.set("file_count", 0);
  phase.set("txt_total_bytes", 0);
  const Json empty = parse_phase_completed_event(s, phase);
  EXPECT_FALSE(empty.contains("parse_seconds_per_file"));
  EXPECT_FALSE(empty.contains("txt_total_mb"));

  Json stats = Json::object();
  stats.set("txt_file_count", 2);
  stats.set("parse_elapsed_seconds", 3.0);
  stats.set("write_elapsed_seconds", 1.0);
  // A status already in the statistics must not survive: the finished event says idle.
  stats.set("status", "busy");
  const Json x = export_action_event(s, stats, 1.0);
  EXPECT_EQ(x.get_string("event_type", ""), "export_action");
  EXPECT_EQ(x.get_string("status", ""), "idle");
  // Scan 1.0 + parse 3.0 + write 1.0 = 5.0 s; shared by two files the parts are 0.5, 1.5 and 0.5
  // s.
  EXPECT_EQ(x["comprehensive_elapsed_seconds"].as_double(), 5.0);
  EXPECT_EQ(x["scan_seconds_per_file"].as_double(), 0.5);
  EXPECT_EQ(x["parse_seconds_per_file"].as_double(), 1.5);
  EXPECT_EQ(x["write_seconds_per_file"].as_double(), 0.5);
  EXPECT_FALSE(x.get_string("closed_at_utc", "").empty());
  stats.set("txt_file_count", 0);
  EXPECT_FALSE(export_action_event(s, stats, 1.0).contains("parse_seconds_per_file"));

  Json perf = Json::object();
  perf.set("seconds_parse", 6.0);
  perf.set("seconds_write", 2.0);
  perf.set("bytes", std::int64_t{2147483648});
  Json with_speed = x;
  set_average_speed_members(with_speed, perf);
  // 2147483648 bytes are 2 GiB, so parsing takes 6.0 / 2 = 3.0 s per GiB, writing 2.0 / 2 = 1.0,
  // and both together 8.0 / 2 = 4.0.
  EXPECT_EQ(with_speed["avg_seconds_per_gb"].as_double(), 4.0);
  EXPECT_EQ(with_speed["avg_seconds_per_gb_parse"].as_double(), 3.0);
  EXPECT_EQ(with_speed["avg_seconds_per_gb_write"].as_double(), 1.0);
  Json without = x;
  set_average_speed_members(without, Json::object());
  EXPECT_FALSE(without.contains("avg_seconds_per_gb"));
}

// The counts are Json rather than integers so that a case can hand the loop a real, a bool or a
// string.
Json counts(Json uploaded, Json pending) {
  Json r = Json::object();
  r.set("uploaded", std::move(uploaded));
  r.set("pending", std::move(pending));
  return r;
}

TEST(UploadPasses, StopRulesAndPauses) {
  struct Case {
    const char* name;
    std::vector<Json> replies;  // the last one repeats
    int passes;
    std::int64_t total;
    std::int64_t last_pending;
  };
  // The loop goes on only while a pass uploaded something and something is still pending, and it
  // ends after 40 passes at the latest. In the last case 2.9 is cut to 2 and true counts as
  // pending, so a second pass runs; there the string "5" counts as 0 uploaded, which ends the loop
  // with a total of 2.
  const Case cases[] = {
      {"50/30 then 30/0", {counts(50, 30), counts(30, 0)}, 2, 80, 0},
      {"first pass uploads nothing", {counts(0, 12)}, 1, 0, 12},
      {"first pass empties the queue", {counts(7, 0)}, 1, 7, 0},
      {"keeps uploading and pending", {counts(1, 1)}, 40, 40, 1},
      {"counts read as integers", {counts(2.9, true), counts("5", 3)}, 2, 2, 3},
  };
  for (const auto& c : cases) {
    // The index is held at the last reply, which lets a single reply serve forty passes. A case
    // needs at least one reply, as size() - 1 would wrap on an empty list.
    std::size_t call = 0;
    int pauses = 0;
    const UploadPassesResult r = run_upload_passes(
        [&] { return c.replies[std::min(call++, c.replies.size() - 1)]; }, [&] { ++pauses; });
    EXPECT_EQ(r.passes, c.passes) << c.name;
    // Pauses fall between passes, so there is none after the last one.
    EXPECT_EQ(pauses, c.passes - 1) << c.name;
    EXPECT_EQ(r.total_uploaded, c.total) << c.name;
    EXPECT_EQ(r.last_pending, c.last_pending) << c.name;
  }
}

// The first reply leaves 5 pending, so a second pass begins. Its exception reaches the caller, and
// the count of 2 shows that nothing is tried again.
TEST(UploadPasses, AnExceptionEndsTheLoop) {
  int calls = 0;
  EXPECT_THROW(run_upload_passes(
                   [&]() -> Json {
                     if (++calls == 2) throw std::runtime_error("down");
                     return counts(5, 5);
                   },
                   [] {}),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace mml::app
