// Uploading queued usage events and the older sealed list against the HTTPS
// test server, including concurrent enqueueing while a request is in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <thread>

#include "cloud/usage_queue_files.h"
#include "foundation/crypto.h"
#include "tests/cloud/cloud_test_constants.h"
#include "tests/cloud/fake_cloud_server.h"
#include "tests/cloud/local_store_fixture.h"

namespace mml {
namespace {

namespace fs = std::filesystem;
using testing::FakeCloudServer;
using testing::LocalStoreTest;
using testing::LoggedRequest;
using testing::ScriptedReply;

// The one path that both the queue and the older list post to, so a test that counts requests to
// it sees uploads of either kind.
constexpr const char* kReport = "/api/usage/report";

// The index is the priority, 0 being the most important. The order has to agree with
// usage_event_priority, which the first test uses to check the sequence in which events arrive.
const char* const kTypeOfPriority[] = {"export_action", "app_open", "client_status", "client_log"};

// Builds the smallest event these tests need. The priority is not stored; it is implied by the
// type, and it indexes the table unchecked, so it must lie in 0 to 3.
Json event(const std::string& id, int priority) {
  Json e = Json::object();
  e.set("event_id", id);
  e.set("event_type", kTypeOfPriority[priority]);
  return e;
}

// gtest builds a new fixture for each test, so every test starts with its own server and an empty
// request log. The server is a member and therefore already exists when SetUp asks for its port.
class UsageUploadTest : public LocalStoreTest {
 protected:
  void SetUp() override {
    LocalStoreTest::SetUp();
    // Tests create their clients after this point, so the port is in place before the first
    // request.
    testing::set_test_server_port(server.port());
  }

  fs::path queue_root() const { return root / "local" / "Tabrix" / "usage_queue_v2"; }

  // Counts regular files at any depth below the queue root, directories left out. Tests use it to
  // check what is on disk independently of the counts the client reports.
  std::size_t event_files() const {
    std::size_t n = 0;
    std::error_code ec;
    // Iterating a missing directory would throw, so a root that has not been created counts as
    // zero files.
    if (!fs::exists(queue_root(), ec)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(queue_root())) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  // The event ids the server received in queue uploads, with how often.
  std::map<std::string, int> received_ids() const {
    std::map<std::string, int> ids;
    for (const auto& r : server.requests_to(kReport)) {
      // An opened document has one of two shapes: a queue upload seals each event alone under
      // "event", while the older list seals a whole batch under "events". Counting both keeps the
      // tally right for either path. An event without an id is counted under the empty string.
      for (const auto& doc : r.opened) {
        if (doc["event"].is_object()) ++ids[doc["event"].get_string("event_id", "")];
        for (const auto& e : doc["events"].as_array()) ++ids[e.get_string("event_id", "")];
      }
    }
    return ids;
  }

  // The server answers every upload with `reply` (accepting nothing unless
  // the reply says so), logging the request as usual.
  void answer_uploads_with(const Json& reply) {
    // The reply is captured by copy because the handler runs long after this call has returned. It
    // stays installed, so repeated uploads in one test all get the same answer.
    server.set_handler(kReport, [reply](const LoggedRequest&) { return ScriptedReply::json(200, reply); });
  }

  FakeCloudServer server;
};

TEST_F(UsageUploadTest, ThreeHundredEventsGoAsTwoFiftyThenFiftyMostImportantFirst) {
  auto client = make_client();
  // 250 sealed events in one request: a loaded sanitizer run needs longer
  // than the usual ten seconds to open them all.
  constexpr int kTimeoutSeconds = 60;
  // Priorities run 3, 2, 1, 0 and repeat, giving 75 events of each. The first 250 are therefore
  // the 225 events of priorities 0 to 2 plus the 25 oldest of priority 3, e-0 to e-96 in steps of
  // four, and the last 50 are all client_log.
  for (int i = 0; i < 300; ++i) client->enqueue_usage_event(event("e-" + std::to_string(i), 3 - i % 4));

  const Json first = client->upload_usage_queue(kTimeoutSeconds, 50);
  EXPECT_EQ(first.get_int64("uploaded", -1), 250);
  EXPECT_EQ(first.get_int64("pending", -1), 50);
  auto requests = server.requests_to(kReport);
  // An assertion rather than an expectation, since the lines below index requests[0].
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].envelope_errors.empty());
  EXPECT_EQ(requests[0].json.get_string("app_version", ""), "2.1.10");
  EXPECT_EQ(requests[0].json.get_string("product_code", ""), "QZ");
  ASSERT_EQ(requests[0].opened.size(), 250u);
  // Priority first, and within a priority the order of enqueueing.
  int last_priority = 0;
  // Starts below any real index, because the first event already has the starting priority 0 and
  // so is compared at once: e-3 gives 3 > -1.
  int last_index = -1;
  for (const auto& doc : requests[0].opened) {
    const int priority = usage_event_priority(doc["event"]);
    // Drops the leading "e-" to get the number of the event.
    const int index = std::stoi(doc["event"].get_string("event_id", "").substr(2));
    ASSERT_GE(priority, last_priority);
    // Indexes rise only within one priority. At a change they fall back, for example from e-299,
    // the last of priority 0, to e-2, the first of priority 1.
    if (priority == last_priority) {
      EXPECT_GT(index, last_index);
    }
    last_priority = priority;
    last_index = index;
  }
  // The batch must reach into the lowest priority, which shows it was filled up to 250 and not cut
  // off at a priority boundary.
  EXPECT_EQ(usage_event_priority(requests[0].opened.back()["event"]), 3);

  const Json second = client->upload_usage_queue(kTimeoutSeconds, 50);
  EXPECT_EQ(second.get_int64("uploaded", -1), 50);
  EXPECT_EQ(second.get_int64("pending", -1), 0);

  const Json third = client->upload_usage_queue(kTimeoutSeconds, 50);
  // Comparing the whole text shows that an empty queue yields these two members and nothing else,
  // such as a queue_error or parts of a reply.
  EXPECT_EQ(third.dump(), "{\"pending\":0,\"uploaded\":0}");
  // Still two requests, so the third call returned without contacting the server.
  EXPECT_EQ(server.requests_to(kReport).size(), 2u);

  const auto ids = received_ids();
  EXPECT_EQ(ids.size(), 300u);
  // Each id exactly once: no event was lost between the batches and none was sent in both.
  for (const auto& [id, times] : ids) EXPECT_EQ(times, 1) << id;
  EXPECT_EQ(event_files(), 0u);
}

TEST_F(UsageUploadTest, BatchSizeIsBoundedAndFiftyMeansTwoFifty) {
  auto client = make_client();
  // Ten more than the largest batch, so the cap shows in the number sent.
  for (int i = 0; i < 260; ++i) client->enqueue_usage_event(event("b-" + std::to_string(i), 2));
  answer_uploads_with(Json::object());  // nothing accepted, so the queue stays
  // A request for 50 is taken as 250, while other sizes are held to the range 1 to 250: 51 stays
  // 51, 0 and -3 become 1, and 1000 becomes 250.
  const struct {
    int requested;
    std::size_t sent;
  } cases[] = {{50, 250}, {51, 51}, {0, 1}, {-3, 1}, {1000, 250}, {1, 1}};
  for (const auto& c : cases) {
    // Each case looks only at its own request, so the log of the previous one has to go.
    server.clear_log();
    const Json result = client->upload_usage_queue(10, c.requested);
    EXPECT_EQ(result.get_int64("uploaded", -1), 0) << c.requested;
    EXPECT_EQ(result.get_int64("pending", -1), 260) << c.requested;
    const auto requests = server.requests_to(kReport);
    ASSERT_EQ(requests.size(), 1u) << c.requested;
    EXPECT_EQ(requests[0].opened.size(), c.sent) << c.requested;
  }
}

TEST_F(UsageUploadTest, ARefusalRaisesTheServersCodeAndDeletesNothing) {
  auto client = make_client();
  for (int i = 0; i < 3; ++i) client->enqueue_usage_event(event("r-" + std::to_string(i), 0));
  Json detail = Json::object();
  // The blanks around the message must be gone from what() below.
  detail.set("message", " client blocked ");
  detail.set("code", "client_blocked");
  Json body = Json::object();
  body.set("detail", detail);
  server.script(kReport, ScriptedReply::json(403, body));
  try {
    client->upload_usage_queue(10, 50);
    // Reached only when the upload returns normally; without it a refusal that raised nothing
    // would pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const ServerRequestError& e) {
    EXPECT_EQ(e.status_code, 403);
    EXPECT_EQ(e.server_code, "client_blocked");
    EXPECT_STREQ(e.what(), "client blocked");
  }
  // The files on disk and the client's own count are checked separately, so neither can drift from
  // the other after a refusal.
  EXPECT_EQ(event_files(), 3u);
  EXPECT_EQ(client->queued_event_count(), 3u);
  EXPECT_TRUE(client->local_state().as_object().empty()) << "no state is saved for a refused upload";
}

TEST_F(UsageUploadTest, RepliesAreReadForIdsStatisticsAndTheLocalKey) {
  auto client = make_client();
  for (int i = 0; i < 4; ++i) client->enqueue_usage_event(event("id-" + std::to_string(i), 1));

  Json local_crypto = Json::object();
  // Blanks and capitals on purpose: the key id is expected to be stored trimmed and in lower case,
  // as abcdef0123456789.
  local_crypto.set("key_id", " ABCDEF0123456789 ");
  local_crypto.set("key_b64", base64_encode(Bytes(32, 7)));
  Json perf = Json::object();
  perf.set("seconds_per_mb", 1.5);
  Json reply = Json::object();
  // Blanks around an id, an id listed twice, ids of no event in the batch,
  // empty and non-text entries.
  Json accepted = Json::array();
  // Of these seven entries two events count. id-0 appears twice but is one event, id-1 is the
  // other, id-9 was never queued, and the empty string, the number and the null name nothing.
  for (const Json& id : {Json(" id-0 "), Json("id-0"), Json("id-1"), Json("id-9"), Json(""), Json(3), Json()}) {
    accepted.push_back(id);
  }
  reply.set("accepted_event_ids", accepted);
  reply.set("local_crypto", local_crypto);
  reply.set("parse_perf", perf);
  reply.set("parse_perf_calculated_at_utc", "2026-01-01T00:00:00+00:00");
  reply.set("parse_perf_source_event_id", "id-1");
  // A misleading member: the result must carry the client's own count of 2, not the server's 99,
  // although other members of the reply are passed through.
  reply.set("uploaded", 99);
  server.script(kReport, ScriptedReply::json(200, reply));

  const Json result = client->upload_usage_queue(10, 50);
  EXPECT_EQ(result.get_int64("uploaded", -1), 2);
  EXPECT_EQ(result.get_int64("pending", -1), 2);
  EXPECT_TRUE(result["local_crypto"].is_object()) << "the rest of the reply is passed on";
  EXPECT_EQ(event_files(), 2u);
  EXPECT_EQ(client->load_local_keys().get_string("active_key_id", ""), "abcdef0123456789");
  Json state = client->local_state();
  EXPECT_EQ(state["parse_perf"].dump(), perf.dump());
  EXPECT_EQ(state.get_string("parse_perf_updated_at_utc", ""), "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(state.get_string("parse_perf_source_event_id", ""), "id-1");

  // The same statistics again leave the stored members alone; other ones
  // replace them, with an empty time when the reply has none.
  Json same = Json::object();
  same.set("parse_perf", perf);
  // A later time with equal statistics. It must not reach the stored state, which shows that the
  // comparison is made on the statistics alone.
  same.set("parse_perf_calculated_at_utc", "2027-01-01T00:00:00+00:00");
  server.script(kReport, ScriptedReply::json(200, same));
  // The reply lists no accepted ids, so the event stays queued. That matters here, because an
  // empty queue would send no request and the next scripted reply would never be read.
  client->upload_usage_queue(10, 1);
  EXPECT_EQ(client->local_state().get_string("parse_perf_updated_at_utc", ""), "2026-01-01T00:00:00+00:00");

  Json changed = Json::object();
  Json perf2 = Json::object();
  perf2.set("seconds_per_mb", 2.0);
  changed.set("parse_perf", perf2);
  server.script(kReport, ScriptedReply::json(200, changed));
  client->upload_usage_queue(10, 1);
  state = client->local_state();
  EXPECT_EQ(state["parse_perf"].dump(), perf2.dump());
  // The default "absent" tells a member stored as an empty string from one that is missing.
  EXPECT_EQ(state.get_string("parse_perf_updated_at_utc", "absent"), "");
  EXPECT_EQ(state.get_string("parse_perf_source_event_id", "absent"), "");
}

TEST_F(UsageUploadTest, AcceptedEventsAreDeletedEvenWhenTheStateCannotBeSaved) {
  auto client = make_client();
  // Queued before the secret is damaged, so the error checked below comes from the upload and not
  // from the enqueueing.
  for (int i = 0; i < 5; ++i) client->enqueue_usage_event(event("s-" + std::to_string(i), 0));
  // A damaged data-protection secret: no local key can be stored, so every
  // sealing fails and the state update after the upload throws.
  const fs::path secret = root / "config" / "tabrix" / "data_protection" / "master.key";
  fs::create_directories(secret.parent_path());
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the upload starts.
  std::ofstream(secret, std::ios::binary) << "damaged";

  EXPECT_THROW(client->upload_usage_queue(10, 50), CryptoError);
  EXPECT_EQ(event_files(), 0u) << "the server holds these events; sending them again would count them twice";
  EXPECT_EQ(client->queued_event_count(), 0u);
  // A new client carries no count over in memory, so it confirms that the events are gone for a
  // later start as well.
  EXPECT_EQ(make_client()->queued_event_count(), 0u);
  EXPECT_EQ(server.requests_to(kReport).size(), 1u);
}

TEST_F(UsageUploadTest, AReplyWithoutAcceptedIdsKeepsTheQueue) {
  auto client = make_client();
  client->enqueue_usage_event(event("k-1", 0));
  // A 200 reply that confirms nothing. For the queue only listed ids count as accepted; the older
  // list treats a missing list the opposite way.
  answer_uploads_with(Json::object());
  const Json result = client->upload_usage_queue(10, 50);
  EXPECT_EQ(result.get_int64("uploaded", -1), 0);
  EXPECT_EQ(result.get_int64("pending", -1), 1);
  EXPECT_EQ(event_files(), 1u);
}

TEST_F(UsageUploadTest, AQueueOfUnreadableFilesSendsNothing) {
  for (const char* name : {"a", "b"}) {
    // The files lie where real priority 0 events would, so the queue finds them, but their content
    // is a JSON array and not an event record.
    const fs::path p = usage_queue::event_file_path(queue_root(), 0, sha256_hex(name));
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "[]";
  }
  auto client = make_client();
  const Json result = client->upload_usage_queue(10, 50);
  EXPECT_EQ(result.get_int64("uploaded", -1), 0);
  // Unreadable files are neither deleted nor hidden: they still count as pending, and the reason
  // is given in queue_error instead of an exception.
  EXPECT_EQ(result.get_int64("pending", -1), 2);
  EXPECT_EQ(result.get_string("queue_error", ""), "sealed queue contains no readable uploadable events");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UsageUploadTest, TheByteBudgetTakesThreeEnvelopesOfTwoMebibytes) {
  auto client = make_client();
  Json envelope = Json::object();
  envelope.set("pad", std::string(10, 'x'));
  // The dump around the ten pad characters, {"pad":""}, takes ten bytes. Subtracting it from the
  // file limit makes each envelope below serialise to exactly kMaxEventFileBytes.
  const std::size_t overhead = envelope.dump().size() - 10;
  for (int i = 0; i < 4; ++i) {
    Json e = Json::object();
    e.set("pad", std::string(usage_queue::kMaxEventFileBytes - overhead, static_cast<char>('a' + i)));
    Json r = Json::object();
    r.set("event_id", "big-" + std::to_string(i));
    r.set("priority", 0);
    r.set("envelope", e);
    // Writes a ready-made record instead of enqueueing an event, so the test fixes the envelope
    // size itself. Four are stored, one more than the budget admits.
    client->write_queue_record(r);
  }
  answer_uploads_with(Json::object());
  client->upload_usage_queue(30, 50);
  const auto requests = server.requests_to(kReport);
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_TRUE(requests[0].json["sealed_events"].is_array());
  // Counted in the request body and not in the opened documents, since these padded envelopes hold
  // no sealed event that could be opened.
  EXPECT_EQ(requests[0].json["sealed_events"].as_array().size(), 3u);
}

// ---- The older sealed list ----

class OlderListUploadTest : public UsageUploadTest {
 protected:
  // Lists the copies of the older list that exist on disk now. A saved list has three, and a
  // drained one has none.
  std::vector<fs::path> older_copies() const {
    std::vector<fs::path> out;
    for (const auto& p : make_client()->older_usage_list_paths()) {
      if (fs::exists(p)) out.push_back(p);
    }
    return out;
  }
  static Json older_event(const char* id, const char* type, const char* queued_at) {
    Json e = Json::object();
    // A null id leaves the member out altogether, which is a different case from an id of blanks.
    // The type and the time must not be null.
    if (id) e.set("event_id", id);
    e.set("event_type", type);
    e.set("queued_at_utc", queued_at);
    return e;
  }
};

TEST_F(OlderListUploadTest, EventsWithoutAnIdAreAcknowledgedAndTheListIsDrained) {
  auto client = make_client();
  client->save_older_usage_events({older_event(nullptr, "client_log", "2024-01-01T00:00:01+00:00"),
                                   older_event("  ", "app_open", "2024-01-01T00:00:02+00:00"),
                                   older_event("x-1", "export_action", "2024-01-01T00:00:03+00:00")});
  ASSERT_EQ(older_copies().size(), 3u);

  const Json result = client->upload_usage_queue(10, 50);
  // All three count as uploaded although one event has no id and another only blanks. Otherwise
  // such events would stay in the list and be sent again with each upload.
  EXPECT_EQ(result.get_int64("uploaded", -1), 3);
  EXPECT_EQ(result.get_int64("pending", -1), 0);
  EXPECT_TRUE(older_copies().empty());

  ASSERT_EQ(server.requests_to("/api/meta").size(), 1u) << "the server key is fetched first";
  const auto requests = server.requests_to(kReport);
  ASSERT_EQ(requests.size(), 1u);
  // The older list travels as one sealed document holding the whole batch, where the queue seals
  // each event separately.
  ASSERT_EQ(requests[0].opened.size(), 1u);
  const Json& batch = requests[0].opened[0];
  EXPECT_EQ(batch.get_int64("schema_version", 0), 1);
  EXPECT_FALSE(batch.contains("app_version"));
  EXPECT_FALSE(batch.get_string("client_timezone", "").empty());
  ASSERT_EQ(batch["events"].as_array().size(), 3u);
  // Most important first.
  EXPECT_EQ(batch["events"].as_array()[0].get_string("event_id", ""), "x-1");
  // The client_log event is the oldest of the three yet goes last, so priority outweighs the
  // queueing time.
  EXPECT_EQ(batch["events"].as_array()[2].get_string("event_type", ""), "client_log");
}

TEST_F(OlderListUploadTest, BatchesOfAtMostFiftyAndAMissingListMeansAllAccepted) {
  auto client = make_client();
  std::vector<Json> events;
  for (int i = 0; i < 60; ++i) {
    const std::string id = "o-" + std::to_string(100 + i);
    // The seconds stay two digits and below 60: they run from 10 to 59 for the first fifty events,
    // then start again at 10 for the last ten.
    const std::string at = "2024-01-01T00:01:" + std::to_string(10 + i % 50) + "+00:00";
    events.push_back(older_event(id.c_str(), "app_open", at.c_str()));
  }
  client->save_older_usage_events(events);
  server.script(kReport, ScriptedReply::json(200, Json::object()));
  // The older list has its own cap: 1000 is cut to 50, not to the 250 of the queue. The empty
  // reply accepts all 50, leaving 10.
  Json result = client->upload_usage_queue(10, 1000);
  EXPECT_EQ(result.get_int64("uploaded", -1), 50);
  EXPECT_EQ(result.get_int64("pending", -1), 10);

  // Only listed ids of the batch count.
  Json partial = Json::object();
  Json ids = Json::array();
  // The list is present this time, so it is binding: it names nothing from the batch, and all ten
  // events stay.
  ids.push_back("not-in-batch");
  partial.set("accepted_event_ids", ids);
  server.script(kReport, ScriptedReply::json(200, partial));
  result = client->upload_usage_queue(10, 50);
  EXPECT_EQ(result.get_int64("uploaded", -1), 0);
  EXPECT_EQ(result.get_int64("pending", -1), 10);
  EXPECT_EQ(client->load_older_usage_events().size(), 10u);
}

TEST_F(OlderListUploadTest, NothingIsSentForAPortableQueueOrUnreadableCopies) {
  {
    auto client = make_client();
    client->save_older_usage_events({older_event("p-1", "app_open", "2024-01-01T00:00:00+00:00")});
    // Switched after the list was saved, so there is something to send. The portable queue must
    // leave the older list alone: no request goes out, not even for the server key, and the three
    // copies remain.
    client->use_portable_session_queue("session");
    EXPECT_EQ(client->upload_usage_queue(10, 50).dump(), "{\"pending\":0,\"uploaded\":0}");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(older_copies().size(), 3u);
  }
  // Every copy is overwritten, so there is no intact one left to load the list from.
  for (const auto& p : older_copies()) std::ofstream(p, std::ios::trunc) << "damaged";
  auto client = make_client();
  EXPECT_EQ(client->upload_usage_queue(10, 50).dump(), "{\"pending\":0,\"uploaded\":0}");
  // This one request comes from the second client, since the portable one made none. The key is
  // fetched even though no readable event turns up afterwards.
  EXPECT_EQ(server.requests_to("/api/meta").size(), 1u);
  EXPECT_TRUE(server.requests_to(kReport).empty());
}

TEST_F(OlderListUploadTest, AMissingOrUnpinnedServerKeySendsNothing) {
  const struct {
    const char* name;
    const char* pem;
    const char* message;
  } cases[] = {
      {"no key", nullptr, "未收到服务器公钥。"},
      {"unpinned key", "-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n",
       "服务器公钥校验失败，请确认客户端版本或服务器配置。"},
  };
  // Saved once for both cases; the second can use the same event only because the first failure
  // leaves it in place.
  make_client()->save_older_usage_events({older_event("k-1", "app_open", "2024-01-01T00:00:00+00:00")});
  for (const auto& c : cases) {
    Json meta = Json::object();
    meta.set("ok", true);
    // A null key leaves the member out of the reply, which is how the missing key case differs
    // from a key that is present but not the expected one.
    if (c.pem) meta.set("public_key_pem", c.pem);
    server.set_handler("/api/meta", [meta](const LoggedRequest&) { return ScriptedReply::json(200, meta); });
    auto client = make_client();
    try {
      client->upload_usage_queue(10, 50);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const LocalStateError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
    // The log is not cleared between cases, so this covers every case run so far.
    EXPECT_TRUE(server.requests_to(kReport).empty()) << c.name;
    EXPECT_EQ(client->load_older_usage_events().size(), 1u) << c.name;
  }
}

// ---- Concurrency ----

TEST_F(UsageUploadTest, EnqueueingDoesNotWaitForTheRequestInFlight) {
  auto client = make_client();
  client->enqueue_usage_event(event("first", 0));

  std::mutex gate_mutex;
  std::condition_variable gate;
  // Guarded by gate_mutex; it lets the handler answer. Once open it stays open, so the second
  // upload at the end of the test passes straight through.
  bool open = false;
  // Atomic because the check after the enqueue reads it without taking the mutex.
  std::atomic<bool> held{false};
  // The handler refers to locals of the test, so no request may still be running when the test
  // body ends. Joining the uploader before the last upload ensures this.
  server.set_handler(kReport, [&](const LoggedRequest& request) {
    std::unique_lock<std::mutex> lock(gate_mutex);
    // Set under the mutex before waiting, so the main thread cannot miss the change between
    // testing its condition and going to sleep.
    held = true;
    gate.notify_all();
    // Bounded, so a regression fails the test instead of hanging it.
    gate.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
    held = false;
    return FakeCloudServer::default_reply(request);
  });

  Json result;
  // The result is written by this thread and read only after the join, so it needs no lock.
  std::thread uploader([&] { result = client->upload_usage_queue(30, 50); });
  {
    // Waits until the server really holds the request; otherwise the second event could be queued
    // before the upload began and travel in the same batch.
    std::unique_lock<std::mutex> lock(gate_mutex);
    ASSERT_TRUE(gate.wait_for(lock, std::chrono::seconds(20), [&] { return held.load(); }));
  }
  client->enqueue_usage_event(event("during", 0));
  // The handler clears the flag only after its wait ends, so a flag still set proves that the
  // enqueue came back while the request was open.
  EXPECT_TRUE(held.load()) << "the enqueue returned only after the server answered";
  // The event in flight keeps its file until the server has accepted it, so both are on disk here.
  EXPECT_EQ(event_files(), 2u);
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    open = true;
  }
  gate.notify_all();
  uploader.join();
  EXPECT_EQ(result.get_int64("uploaded", -1), 1);
  EXPECT_EQ(result.get_int64("pending", -1), 1) << "the event queued meanwhile waits for the next call";
  EXPECT_EQ(client->upload_usage_queue(30, 50).get_int64("uploaded", -1), 1);
  EXPECT_EQ(event_files(), 0u);
}

TEST_F(UsageUploadTest, FourThreadsEnqueueWhileUploadsRunAgainstASlowServer) {
  auto client = make_client();
  server.set_handler(kReport, [](const LoggedRequest& request) {
    // Keeps each request open long enough for the writers to enqueue during it.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    return FakeCloudServer::default_reply(request);
  });
  constexpr int kThreads = 4;
  constexpr int kPerThread = 30;
  std::atomic<int> finished{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it; everything else
    // is shared by reference and outlives the joined threads.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Ids run from t0-0 to t3-29, 120 in all and none repeated. The priorities rotate, so new
        // events keep arriving ahead of older ones that are still queued.
        client->enqueue_usage_event(event("t" + std::to_string(t) + "-" + std::to_string(i), (t + i) % 4));
      }
      ++finished;
    });
  }
  std::thread uploader([&] {
    for (;;) {
      // Read before the upload, not after it. If the last event were queued just after the upload
      // took its count and the flag were read then, the loop would end with that event still on
      // disk.
      const bool writers_done = finished.load() == kThreads;
      // With batches of 7 the 120 events need at least 18 uploads, so many of them overlap with
      // the enqueueing.
      const Json result = client->upload_usage_queue(30, 7);
      if (result.get_int64("pending", -1) == 0) {
        if (writers_done) break;
        // An empty queue sends no request and returns at once, so without a pause the loop would
        // spin until the next event.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  });
  for (auto& w : writers) w.join();
  uploader.join();

  const auto ids = received_ids();
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // An id missing from the map would mean a lost event, and a count of two would mean one sent
  // again after it was accepted.
  for (const auto& [id, times] : ids) EXPECT_EQ(times, 1) << id;
  EXPECT_EQ(event_files(), 0u);
  EXPECT_GT(server.requests_to(kReport).size(), 2u) << "uploads ran while events were being recorded";
}

}  // namespace
}  // namespace mml
