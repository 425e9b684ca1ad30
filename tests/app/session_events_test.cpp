// Usage events the window builds: app_open, parse_phase_completed,
// export_action and the local statistics they carry.
#include <gtest/gtest.h>

#include "app/session_events.h"
#include "tests/cloud/local_store_fixture.h"

namespace mml::ui {
namespace {

// The second timestamp, the one with the +08:00 offset, is what ends up in opened_at. The count of
// nine members pins the event's shape, so a member added to it must be counted here too.
TEST(SessionEvents, AppOpen) {
  const Json e = app_open_event("s1", "2026-03-01T00:00:00+00:00", "2026-03-01T08:00:00+08:00");
  EXPECT_EQ(e["event_type"].as_string(), "app_open");
  EXPECT_EQ(e["event_id"].as_string().size(), 32u);
  EXPECT_EQ(e["app_title"].as_string(), "Tabrix");
  EXPECT_EQ(e["app_version"].as_string(), "2.1.10");
  EXPECT_EQ(e["session_id"].as_string(), "s1");
  // rfind with position 0 is a starts-with test. The expected text has a space where the input has
  // a T, so the time is reformatted and not copied through.
  EXPECT_EQ(e["opened_at"].as_string().rfind("2026-03-01 08:00:00", 0), 0u);
  EXPECT_EQ(e["status"].as_string(), "idle");
  EXPECT_EQ(e.as_object().size(), 9u);
  // With one time unreadable and the other empty, the event still gets a non-empty opened_at.
  EXPECT_FALSE(app_open_event("s1", "garbage", "")["opened_at"].as_string().empty());
}

TEST(SessionEvents, ParsePhaseCompleted) {
  struct Case {
    const char* document;
    bool per_file, megabytes;
  };
  // First row: 1.0 s over 4 files gives 0.25 s per file, and 3145728 / 1048576 gives 3.0 MB. A
  // zero count or size yields no derived member, and neither does a count held as a string or a
  // fractional byte size.
  const Case cases[] = {
      {R"({"status":"writing","file_count":4,"parse_elapsed_seconds":1.0,"txt_total_bytes":3145728})", true, true},
      {R"({"status":"writing","file_count":0,"parse_elapsed_seconds":1.0,"txt_total_bytes":0})", false, false},
      {R"({"status":"writing","file_count":"4","txt_total_bytes":2.5})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const Json e = parse_phase_completed_event(Json::parse(c.document), "s");
    EXPECT_EQ(e["event_type"].as_string(), "parse_phase_completed");
    EXPECT_EQ(e["timing_schema_version"].as_int64(), 2);
    EXPECT_EQ(e["status"].as_string(), "writing") << "the phase document's members stay";
    EXPECT_EQ(e.contains("parse_seconds_per_file"), c.per_file);
    EXPECT_EQ(e.contains("txt_total_mb"), c.megabytes);
    if (c.per_file) EXPECT_DOUBLE_EQ(e["parse_seconds_per_file"].as_double(), 0.25);
    if (c.megabytes) EXPECT_DOUBLE_EQ(e["txt_total_mb"].as_double(), 3.0);
  }
}

TEST(SessionEvents, ExportAction) {
  const Json stats = Json::parse(
      R"({"txt_file_count":3,"parse_elapsed_seconds":1.5,"write_elapsed_seconds":0.75,"report_count":2})");
  const Json e = export_action_event(stats, "s", 0.4);
  EXPECT_EQ(e["event_type"].as_string(), "export_action");
  EXPECT_EQ(e["status"].as_string(), "idle");
  EXPECT_EQ(e["report_count"].as_int64(), 2);
  EXPECT_DOUBLE_EQ(e["scan_elapsed_seconds"].as_double(), 0.4);
  // The sum of scan, parse and write: 0.4 + 1.5 + 0.75 = 2.65.
  EXPECT_DOUBLE_EQ(e["comprehensive_elapsed_seconds"].as_double(), 2.65);
  // 0.4 s over 3 files is 0.1333..., so the value is rounded to three decimals.
  EXPECT_DOUBLE_EQ(e["scan_seconds_per_file"].as_double(), 0.133);
  EXPECT_DOUBLE_EQ(e["parse_seconds_per_file"].as_double(), 0.5);
  EXPECT_DOUBLE_EQ(e["write_seconds_per_file"].as_double(), 0.25);
  EXPECT_TRUE(e.contains("closed_at_utc"));
  // A negative scan time becomes 0, and with no files the per-file member is left out instead of
  // dividing by zero.
  const Json none = export_action_event(Json::parse(R"({"txt_file_count":0})"), "s", -2);
  EXPECT_DOUBLE_EQ(none["scan_elapsed_seconds"].as_double(), 0);
  EXPECT_FALSE(none.contains("scan_seconds_per_file"));
}

class LocalStatistics : public mml::testing::LocalStoreTest {};

TEST_F(LocalStatistics, RecordedRunsGiveTheAverages) {
  CloudClient cloud("Tabrix", "2.1.10", "", "");
  // 536870912 bytes is 0.5 GB at 1024^3 bytes each, so parsing gives 2.0 / 0.5 = 4 and writing 1.0
  // / 0.5 = 2. The overall 6 is their sum; the 4.0 passed as third argument does not enter it, or
  // the result would be 14.
  const Json stats = Json::parse(
      R"({"parse_elapsed_seconds":2.0,"write_elapsed_seconds":1.0,"txt_total_bytes":536870912,
          "write_elapsed_by_format":{"xlsx":1.0}})");
  Json event = Json::object();
  record_local_parse_statistics(cloud, stats, 4.0, event);
  EXPECT_DOUBLE_EQ(event["avg_seconds_per_gb"].as_double(), 6.0);
  EXPECT_DOUBLE_EQ(event["avg_seconds_per_gb_parse"].as_double(), 4.0);
  EXPECT_DOUBLE_EQ(event["avg_seconds_per_gb_write"].as_double(), 2.0);

  // A run of zero bytes adds nothing to the averages, but its event still receives those already
  // stored.
  Json nothing = Json::object();
  record_local_parse_statistics(cloud, Json::parse(R"({"txt_total_bytes":0})"), 1.0, nothing);
  EXPECT_EQ(nothing["avg_seconds_per_gb"].as_double(), 6.0) << "the earlier run still counts";
}

}  // namespace
}  // namespace mml::ui
