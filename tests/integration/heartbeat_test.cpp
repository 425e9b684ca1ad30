// The status heartbeat against the in-process HTTPS test server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cloud/cloud_client.h"
#include "integration/heartbeat.h"
#include "tests/cloud/cloud_test_constants.h"
#include "tests/cloud/fake_cloud_server.h"
#include "tests/cloud/local_store_fixture.h"

namespace {

using mml::Json;

class Heartbeat : public mml::testing::LocalStoreTest {
 protected:
  void SetUp() override {
    LocalStoreTest::SetUp();
    server = std::make_unique<mml::testing::FakeCloudServer>();
    mml::testing::set_test_server_port(server->port());
    client = std::make_unique<mml::CloudClient>("Tabrix", "2.1.10", "", "");
  }
  void TearDown() override {
    client.reset();
    server.reset();
    LocalStoreTest::TearDown();
  }
  // The statuses of the client-status events the server received, in order.
  std::vector<std::string> statuses() const {
    std::vector<std::string> found;
    for (const auto& request : server->requests_to("/api/usage/report")) {
      for (const Json& opened : request.opened) {
        const Json& event = opened["event"];
        if (event["event_type"].as_string() == "client_status") found.push_back(event["status"].as_string());
      }
    }
    return found;
  }
  std::unique_ptr<mml::testing::FakeCloudServer> server;
  std::unique_ptr<mml::CloudClient> client;
};

// The start and each change are sent at once. Their exact sequence is read
// from a heartbeat whose timer cannot come between them, however slowly the
// uploads go; the ticks are waited for on one with a short interval.
TEST_F(Heartbeat, StartPhaseChangesTicksAndStop) {
  {
    mml::SkillHeartbeat beat(client.get(), "job-1", std::chrono::minutes(10));
    beat.start(mml::ConversionPhase::parsing);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"parsing"}));
    mml::PhaseInfo phase;
    phase.phase = mml::ConversionPhase::writing;
    beat.on_converter_phase(phase);
    beat.on_converter_phase(phase);  // no change, no event
    EXPECT_EQ(statuses(), (std::vector<std::string>{"parsing", "writing"}));
  }
  {
    mml::SkillHeartbeat beat(client.get(), "job-1", std::chrono::milliseconds(50));
    beat.start(mml::ConversionPhase::writing);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (statuses().size() < 5 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    beat.stop();
    beat.stop();
    const std::vector<std::string> after_stop = statuses();
    ASSERT_GE(after_stop.size(), 5u) << "the timer ticks while the job runs";
    for (std::size_t i = 2; i < after_stop.size(); ++i) EXPECT_EQ(after_stop[i], "writing") << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(statuses().size(), after_stop.size()) << "nothing after stop";
    beat.on_converter_phase(mml::PhaseInfo{});
    EXPECT_EQ(statuses().size(), after_stop.size());
  }
  const auto events = server->requests_to("/api/usage/report");
  ASSERT_FALSE(events.empty());
  const Json& first = events.front().opened.front()["event"];
  EXPECT_EQ(first["session_id"].as_string(), "job-1");
  EXPECT_EQ(first["app_version"].as_string(), "2.1.10");
  EXPECT_EQ(first["event_id"].as_string().size(), 32u);
}

TEST_F(Heartbeat, OfflineTicksKeepTheEventQueued) {
  server->stop();
  mml::SkillHeartbeat beat(client.get(), "job-2", std::chrono::seconds(10));
  beat.start(mml::ConversionPhase::parsing);  // the upload fails; nothing is thrown
  beat.stop();
  EXPECT_EQ(client->queued_event_count(), 1u);
  mml::SkillHeartbeat never_started(client.get(), "job-3");
}

}  // namespace
