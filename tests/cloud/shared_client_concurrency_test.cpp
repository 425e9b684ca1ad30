// Members of one client that several threads reach at once. The desktop
// application runs its start-up metadata sync on one thread while its upload
// thread fetches the server's key for the older event list, so the key the
// sync stores and the key a fetch falls back to are shared between threads.
// A ThreadSanitizer build (MML_TSAN) shows any unguarded access here.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cloud/cloud_constants.h"
#include "tests/cloud/cloud_test_constants.h"
#include "tests/cloud/fake_cloud_server.h"
#include "tests/cloud/local_store_fixture.h"

namespace mml {
namespace {

using testing::FakeCloudServer;
using testing::LocalStoreTest;

class SharedClientTest : public LocalStoreTest {
 protected:
  void SetUp() override {
    LocalStoreTest::SetUp();
    testing::set_test_server_port(server.port());
  }

  FakeCloudServer server;
};

TEST_F(SharedClientTest, SyncsAndFetchesOnSeveralThreadsShareTheServerKeySafely) {
  // Every other metadata reply leaves the key out: a sync that gets one with
  // the key stores it in the client, a fetch that gets one without falls back
  // to the client's key.
  std::atomic<int> gets{0};
  server.set_handler("/api/meta", [&gets](const testing::LoggedRequest& request) {
    Json reply = Json::parse(FakeCloudServer::default_reply(request).body);
    if (gets++ % 2 == 1) reply.erase("public_key_pem");
    return testing::ScriptedReply::json(200, reply);
  });
  auto client = std::make_unique<CloudClient>("Tabrix", "2.1.10", "", builtin_server_public_key_pem());
  std::vector<std::thread> threads;
  std::vector<int> secure_replies(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        const Json reply = (t % 2 == 0) ? client->sync_server_metadata(10) : client->fetch_server_metadata(10);
        if (reply.get_bool("secure", false)) ++secure_replies[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();

  for (int t = 0; t < 4; ++t) EXPECT_EQ(secure_replies[t], 4) << "thread " << t;
  EXPECT_EQ(client->server_public_key_pem, builtin_server_public_key_pem());
}

}  // namespace
}  // namespace mml
