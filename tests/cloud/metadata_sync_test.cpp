// Server metadata fetch and sync against the HTTPS test server.
#include <gtest/gtest.h>

#include "cloud/cloud_constants.h"
#include "foundation/time_helpers.h"
#include "tests/cloud/cloud_test_constants.h"
#include "tests/cloud/fake_cloud_server.h"
#include "tests/cloud/local_store_fixture.h"

namespace mml {
namespace {

using testing::FakeCloudServer;
using testing::LocalStoreTest;
using testing::ScriptedReply;

// Scripts the replies of a local server, runs a fetch or a sync against it, and checks both the
// requests it received and the state left on disk. A fetch only returns the reply, while a sync
// also stores what it learned, so tests about storage use the sync. The stored state is read back
// through a newly made client, which shows that the values reached the files and not just the
// memory of the client that synced.
class MetadataSyncTest : public LocalStoreTest {
 protected:
  void SetUp() override {
    LocalStoreTest::SetUp();
    // The base SetUp runs first so that the folders are redirected before any client exists. The
    // port is passed on here because each test has its own server.
    testing::set_test_server_port(server.port());
  }

  // A GET reply without a key, so no secure request follows.
  void script_meta(const std::string& json) { server.script("/api/meta", ScriptedReply::raw(200, json)); }
  // Changes one character of the built-in key. Choosing B when the character is already A makes
  // sure the text really differs.
  static std::string unpinned_key() {
    std::string pem = builtin_server_public_key_pem();
    pem[40] = pem[40] == 'A' ? 'B' : 'A';
    return pem;
  }
  // One existing copy in any of the candidate folders counts as stored, so a false result means
  // that no path was written.
  bool state_stored() {
    for (const auto& p : make_client()->local_state_paths()) {
      if (std::filesystem::exists(p)) return true;
    }
    return false;
  }

  // As a member it is constructed before SetUp runs, so its port is known there.
  FakeCloudServer server;
};

TEST_F(MetadataSyncTest, PlainRequestThenSealedRequestWithThePinnedKey) {
  auto client = make_client();
  const Json reply = client->sync_server_metadata(5);
  EXPECT_TRUE(reply.get_bool("secure", false));

  // The plain GET has to come exactly once, carrying the product and version in its query; its
  // reply supplies the key for the sealed POST checked below.
  const auto gets = server.requests_to("/api/meta");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].method, "GET");
  EXPECT_EQ(gets[0].query, "product_slug=Tabrix&product_code=QZ&app_version=2.1.10");

  const auto posts = server.requests_to("/api/meta/secure");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_TRUE(posts[0].envelope_errors.empty());
  ASSERT_EQ(posts[0].opened.size(), 1u);
  const Json& sealed = posts[0].opened[0];
  // The count of four, together with the four members read below, shows that nothing else is sent
  // in the sealed request.
  EXPECT_EQ(sealed.as_object().size(), 4u);
  EXPECT_EQ(sealed["product_slug"].as_string(), "Tabrix");
  EXPECT_EQ(sealed["product_code"].as_string(), "QZ");
  EXPECT_EQ(sealed["app_version"].as_string(), "2.1.10");
  EXPECT_TRUE(parse_iso8601(sealed["sent_at_utc"].as_string()).has_value());

  const Json state = make_client()->load_local_state();
  EXPECT_EQ(state["public_key_pem"].as_string(), builtin_server_public_key_pem());
  // The key must also be set on the client that synced, not only in the stored state.
  EXPECT_EQ(client->server_public_key_pem, builtin_server_public_key_pem());
  EXPECT_EQ(state["server_base_url"].as_string(), server.origin());
  EXPECT_EQ(state["product_name"].as_string(), "Tabrix");
}

TEST_F(MetadataSyncTest, WithoutAnyKeyTheGetReplyIsUsedAsItIs) {
  script_meta(R"({"software_update":{"version":"2.1.11"},"marquee":{"items":["hello"]},"product_name":""})");
  const Json reply = make_client()->sync_server_metadata(5);
  EXPECT_EQ(reply["software_update"]["version"].as_string(), "2.1.11");
  EXPECT_TRUE(server.requests_to("/api/meta/secure").empty());

  const Json state = make_client()->load_local_state();
  EXPECT_EQ(state["software_update"].dump(), R"({"version":"2.1.11"})");
  // The reply's "marquee" is stored under another name, "marquee_data", whereas "software_update"
  // keeps its own.
  EXPECT_EQ(state["marquee_data"].dump(), R"({"items":["hello"]})");
  // An empty product name in the reply gives way to the built-in one.
  EXPECT_EQ(state["product_name"].as_string(), kProductName);
  EXPECT_FALSE(state.contains("public_key_pem"));
}

// An owner may set the public base_url by hand; the request and the stored
// address both use the allowed origin, never the text as set.
TEST_F(MetadataSyncTest, OnlyTheAllowedOriginIsStored) {
  script_meta("{}");
  auto client = make_client();
  client->base_url = "https://elsewhere.example/path";
  client->sync_server_metadata(5);
  // One request seen here shows that the GET went to the test server in spite of the base_url set
  // above.
  EXPECT_EQ(server.requests_to("/api/meta").size(), 1u);
  EXPECT_EQ(make_client()->load_local_state()["server_base_url"].as_string(), server.origin());
}

TEST_F(MetadataSyncTest, AnUnpinnedKeyIsNeverUsedNorStored) {
  Json reply = Json::object();
  reply.set("public_key_pem", unpinned_key());
  reply.set("marker", "get");
  // The handler holds `reply` by reference, so requests may only arrive while this test body is
  // running.
  server.set_handler("/api/meta", [&](const auto&) { return ScriptedReply::json(200, reply); });

  EXPECT_EQ(make_client()->fetch_server_metadata(5)["marker"].as_string(), "get");
  EXPECT_TRUE(server.requests_to("/api/meta/secure").empty());
  // The two calls differ on an unpinned key: a fetch ignores it and returns the GET reply, while a
  // sync throws before it writes any copy.
  EXPECT_THROW(make_client()->sync_server_metadata(5), LocalStateError);
  EXPECT_FALSE(state_stored());
}

TEST_F(MetadataSyncTest, ARefusedSealedRequestFallsBackToTheGetReply) {
  Json reply = Json::object();
  reply.set("public_key_pem", builtin_server_public_key_pem());
  reply.set("marker", "get");
  server.set_handler("/api/meta", [&](const auto&) { return ScriptedReply::json(200, reply); });
  for (const int status : {403, 404, 500}) {
    server.script("/api/meta/secure", ScriptedReply::raw(status, R"({"detail":"no"})"));
    EXPECT_EQ(make_client()->sync_server_metadata(5)["marker"].as_string(), "get") << status;
  }
  // A sealed request answered with status 200 but an array instead of an object falls back in the
  // same way as a refused one.
  server.script("/api/meta/secure", ScriptedReply::raw(200, "[1,2]"));
  EXPECT_EQ(make_client()->fetch_server_metadata(5)["marker"].as_string(), "get");
  // The pinned key from the GET reply was stored by the syncs in the loop, although their sealed
  // requests had failed.
  EXPECT_EQ(make_client()->load_local_state()["public_key_pem"].as_string(), builtin_server_public_key_pem());
}

TEST_F(MetadataSyncTest, FailedGetStoresNothing) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string message;  // empty: a NetworkError
  } cases[] = {
      {"not found", ScriptedReply::raw(404, R"({"detail":"x"})"), ""},
      {"server error", ScriptedReply::raw(503, "busy", "text/plain"), ""},
      {"over 2 MiB", ScriptedReply::raw(200, std::string(2 * 1024 * 1024 + 1, ' ')),
       "服务器响应数据异常过大，已拒绝处理。"},
      {"an array", ScriptedReply::raw(200, "[]"), "服务器响应格式无效。"},
      {"not JSON", ScriptedReply::raw(200, "<html>"), "服务器响应格式无效。"},
  };
  // The state folders are shared by all the cases, so a copy written by one of them would also
  // fail the cases after it.
  for (const auto& c : cases) {
    server.script("/api/meta", c.reply);
    try {
      make_client()->sync_server_metadata(5);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const NetworkError& e) {
      // Reaching this handler is right only for a case without a message. The other handler covers
      // the reverse, since a LocalStateError with any text differs from an empty message.
      EXPECT_TRUE(c.message.empty()) << c.name << ": " << e.what();
    } catch (const LocalStateError& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
    EXPECT_FALSE(state_stored()) << c.name;
  }
  // The transport fails outright when nothing listens.
  server.stop();
  EXPECT_THROW(make_client()->fetch_server_metadata(2), NetworkError);
}

TEST_F(MetadataSyncTest, EachSyncReplacesTheNoticesAsAWhole) {
  script_meta(R"({"software_update":{"version":"3"},"marquee":{"a":1}})");
  make_client()->sync_server_metadata(5);
  script_meta(R"({"marquee":"text"})");
  make_client()->sync_server_metadata(5);
  const Json state = make_client()->load_local_state();
  // The second reply has no update at all and a marquee that is text rather than an object; both
  // stored values must go instead of lingering from the first sync.
  EXPECT_FALSE(state.contains("software_update"));
  EXPECT_FALSE(state.contains("marquee_data"));
}

// Stored statistics give way unless the reply's time is older or its object is identical. Times
// are compared as instants when they parse: 08:00+08:00 equals the stored 00:00+00:00, and a tie
// accepts the new object. Otherwise they are compared as text, where "zzz" sorts after "2024". An
// identical object keeps the stored time even when the reply's time is later.
TEST_F(MetadataSyncTest, ServerStatisticsOnlyMoveForward) {
  struct Case {
    const char* name;
    const char* reply;
    const char* expected_perf;
    const char* expected_time;
  } cases[] = {
      {"older calculation", R"({"parse_perf":{"v":2},"parse_perf_calculated_at_utc":"2024-01-01T00:00:00+00:00"})",
       R"({"v":1})", "2024-06-01T00:00:00+00:00"},
      {"same instant, other offset, new object",
       R"({"parse_perf":{"v":2},"parse_perf_calculated_at_utc":"2024-06-01T08:00:00+08:00"})", R"({"v":2})",
       "2024-06-01T08:00:00+08:00"},
      {"identical object changes nothing",
       R"({"parse_perf":{"v":1},"parse_perf_calculated_at_utc":"2025-01-01T00:00:00+00:00"})", R"({"v":1})",
       "2024-06-01T00:00:00+00:00"},
      {"server time stands in", R"({"parse_perf":{"v":3},"server_time":" 2024-07-01T00:00:00Z "})", R"({"v":3})",
       "2024-07-01T00:00:00Z"},
      {"no time at all", R"({"parse_perf":{"v":4}})", R"({"v":4})", ""},
      {"unparsable times compare as text", R"({"parse_perf":{"v":5},"parse_perf_calculated_at_utc":"zzz"})",
       R"({"v":5})", "zzz"},
      {"no statistics keeps the stored ones", R"({})", R"({"v":1})", "2024-06-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    // Each case starts again from version 1 calculated on 1 June 2024, so no case depends on what
    // the one before it stored.
    Json state = Json::parse(R"({"parse_perf":{"v":1},"parse_perf_updated_at_utc":"2024-06-01T00:00:00+00:00"})");
    make_client()->save_local_state(state);
    script_meta(c.reply);
    make_client()->sync_server_metadata(5);
    const Json after = make_client()->load_local_state();
    EXPECT_EQ(after["parse_perf"].dump(), c.expected_perf) << c.name;
    EXPECT_EQ(after["parse_perf_updated_at_utc"].as_string(), c.expected_time) << c.name;
  }

  // Stored statistics that are not an object are removed by a sync even when the reply brings none
  // to replace them.
  Json broken = Json::parse(R"({"parse_perf":"junk"})");
  make_client()->save_local_state(broken);
  script_meta("{}");
  make_client()->sync_server_metadata(5);
  EXPECT_FALSE(make_client()->load_local_state().contains("parse_perf"));
}

}  // namespace
}  // namespace mml
