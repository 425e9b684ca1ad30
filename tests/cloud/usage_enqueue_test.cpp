// Enqueueing usage events: completion, the sealed document, priorities.
#include <gtest/gtest.h>

#include <fstream>

#include "cloud/usage_queue_files.h"
#include "foundation/crypto.h"
#include "foundation/time_helpers.h"
#include "tests/cloud/cloud_test_constants.h"
#include "tests/cloud/fake_cloud_server.h"
#include "tests/cloud/local_store_fixture.h"

namespace mml {
namespace {

namespace fs = std::filesystem;
using testing::LocalStoreTest;

// Follows a usage event from enqueueing to its sealed file on disk. enqueue_usage_event fills in
// missing members, returns the completed event and writes a sealed document at a path made from
// the event's priority and the SHA-256 of its id. The tests work out that path themselves, open
// the file with the test server's private key and compare its content with the returned event. The
// final table checks the priorities on which those paths depend.
Json event_of(std::initializer_list<std::pair<const char*, Json>> members) {
  Json e = Json::object();
  for (const auto& [k, v] : members) e.set(k, v);
  return e;
}

class UsageEnqueueTest : public LocalStoreTest {
 protected:
  // The location is spelled out here, so moving the client's queue folder fails these tests until
  // this path follows.
  fs::path queue_root() const { return root / "local" / "Tabrix" / "usage_queue_v2"; }

  // Returns an empty list when the folder does not exist, since the iterator would throw on it.
  // Every regular file counts, so a leftover temporary file would show up too.
  std::vector<fs::path> queue_files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::exists(queue_root(), ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(queue_root())) {
      if (e.is_regular_file()) out.push_back(e.path());
    }
    return out;
  }

  // The sealed document of a queue file, opened with the test server's key.
  static Json open_queue_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> errors;
    Json doc = testing::open_envelope(Json::parse(text), testing::test_server_private_key_path(), errors);
    // The conditional keeps front() from being called on an empty vector. A fatal ASSERT cannot be
    // used here because the function returns a value.
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
    return doc;
  }
};

TEST_F(UsageEnqueueTest, TheSameEventTwiceLeavesOneSealedFile) {
  auto client = make_client();
  const Json event = event_of({{"event_id", "evt-42"}, {"event_type", "export_action"}, {"rows", 12}});
  const Json first = client->enqueue_usage_event(event);
  // The completed event goes in again. Nothing is left to fill in, and the same id and type lead
  // to the same path, so the queue still holds one file.
  const Json second = client->enqueue_usage_event(first);
  EXPECT_EQ(first.dump(), second.dump());

  const auto files = queue_files();
  ASSERT_EQ(files.size(), 1u) << "one file, no temporary left";
  EXPECT_EQ(files[0], usage_queue::event_file_path(queue_root(), 0, sha256_hex("evt-42")));

  const Json sealed = open_queue_file(files[0]);
  EXPECT_EQ(sealed.get_int64("schema_version", 0), 2);
  EXPECT_TRUE(sealed.get_bool("sealed_event", false));
  EXPECT_EQ(sealed.get_string("product_code", ""), "QZ");
  EXPECT_EQ(sealed.get_string("product_slug", ""), "Tabrix");
  EXPECT_EQ(sealed.get_string("product_name", ""), "Tabrix");
  EXPECT_EQ(sealed.get_string("app_version", ""), "2.1.10");
  for (const char* clock : {"client_time_utc", "client_local_time", "client_timezone"}) {
    EXPECT_FALSE(sealed.get_string(clock, "").empty()) << clock;
  }
  // Both members must come from the same clock reading, or they could differ when a second passes
  // between them.
  EXPECT_EQ(sealed.get_string("client_time_utc", ""), sealed.get_string("sent_at_utc", ""));
  EXPECT_EQ(sealed["event"].dump(), first.dump());
  EXPECT_EQ(sealed["event"].get_int64("rows", 0), 12);
}

TEST_F(UsageEnqueueTest, ANonObjectBecomesAnAppSessionWithTheDefaults) {
  auto client = make_client();
  // Text, a number and an array are each replaced by a fresh event instead of being refused. Each
  // gets its own generated id, hence three separate files at the end.
  for (const Json& input : {Json("text"), Json(5), Json::array()}) {
    const Json done = client->enqueue_usage_event(input);
    ASSERT_TRUE(done.is_object());
    // The three members are event_id, event_type and queued_at_utc.
    EXPECT_EQ(done.as_object().size(), 3u);
    const std::string id = done.get_string("event_id", "");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(done.get_string("event_type", ""), "app_session");
    // An app_session without closed_at_utc has priority 3, so the file is looked for there.
    const Json sealed = open_queue_file(usage_queue::event_file_path(queue_root(), 3, sha256_hex(id)));
    // One reading of the clock gives both the queue time and the send time.
    EXPECT_EQ(sealed.get_string("sent_at_utc", ""), done.get_string("queued_at_utc", ""));
    // Date and time down to the second take 19 characters, so the offset must follow directly: no
    // fractional seconds, and "+00:00" rather than "Z".
    EXPECT_EQ(done.get_string("queued_at_utc", "").substr(19), "+00:00");
  }
  EXPECT_EQ(queue_files().size(), 3u);
}

TEST_F(UsageEnqueueTest, PresentMembersAreKeptAndGbkTextIsRepaired) {
  auto client = make_client();
  // "报表" in GBK, in a value and in a member name.
  const std::string gbk = "\xb1\xa8\xb1\xed";
  // The four GBK bytes are not valid UTF-8. As a value they must come back converted, while the
  // same bytes used as a member name stay unchanged.
  Json event = event_of({{"event_id", "e1"}, {"queued_at_utc", "2020-01-02T03:04:05+00:00"}, {"report", gbk}});
  event.set(gbk, 1);
  const Json done = client->enqueue_usage_event(event);
  EXPECT_EQ(done.get_string("queued_at_utc", ""), "2020-01-02T03:04:05+00:00");
  EXPECT_EQ(done.get_string("report", ""), "报表");
  EXPECT_TRUE(done.contains(gbk)) << "member names are left alone";

  const Json sealed = open_queue_file(usage_queue::event_file_path(queue_root(), 3, sha256_hex("e1")));
  EXPECT_EQ(sealed["event"].get_string("report", ""), "报表");
  // The queue time given by the caller is kept, but the send time is still read from the clock, so
  // the two differ here.
  EXPECT_NE(sealed.get_string("sent_at_utc", ""), "2020-01-02T03:04:05+00:00");
}

TEST_F(UsageEnqueueTest, AnEmptyIdIsRefusedAndLeavesNoFile) {
  auto client = make_client();
  // An id that is present but empty, blank or null is an error; only an event without the member
  // gets a generated id.
  for (const Json& id : {Json(""), Json("   "), Json()}) {
    try {
      client->enqueue_usage_event(event_of({{"event_id", id}}));
      ADD_FAILURE() << "no error for id " << id.dump();
    } catch (const LocalStateError& e) {
      EXPECT_STREQ(e.what(), "密封使用记录格式无效。");
    }
  }
  // The refusal must leave nothing behind, not even a temporary file.
  EXPECT_TRUE(queue_files().empty());
}

TEST(UsageEventPriority, Table) {
  // An app_session moves from 3 to 0 once closed_at_utc holds a time; an empty text does not count
  // as closed. A type that is not text, or an event that is not an object, gives 3 instead of an
  // error.
  struct Case {
    Json event;
    int priority;
  } cases[] = {
      {event_of({{"event_type", "export_action"}}), 0},
      {event_of({{"event_type", "scan_action"}}), 0},
      {event_of({{"event_type", "app_session"}, {"closed_at_utc", "2026-01-01T00:00:00+00:00"}}), 0},
      {event_of({{"event_type", "app_session"}, {"closed_at_utc", ""}}), 3},
      {event_of({{"event_type", "app_session"}}), 3},
      {event_of({{"event_type", "parse_phase_completed"}}), 1},
      {event_of({{"event_type", "app_open"}}), 1},
      {event_of({{"event_type", "client_status"}}), 2},
      {event_of({{"event_type", "client_log"}}), 3},
      {event_of({{"event_type", 5}}), 3},
      {Json(), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_event_priority(c.event), c.priority) << c.event.dump();
}

}  // namespace
}  // namespace mml
