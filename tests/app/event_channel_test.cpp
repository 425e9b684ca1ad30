// The event channel: posting order, the drain's handling of throwing
// handlers, and posts after the window has closed the channel.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/tasks/event_channel.h"

namespace mml::app {
namespace {

// One drain tick: take the queue and dispatch it, recording the types seen.
std::vector<std::string> drain(EventChannel& channel, const std::function<void(const UiEvent&)>& extra = {}) {
  std::vector<std::string> seen;
  auto events = channel.take_events();
  dispatch_events(
      events,
      [&](const UiEvent& event) {
        seen.emplace_back(ui_event_name(event.type));
        if (extra) extra(event);
      },
      channel);
  return seen;
}

TEST(EventChannel, EventsOfOneThreadKeepTheirOrderAcrossTicks) {
  EventChannel channel;
  channel.post_event(UiEventType::Error, std::string("1"));
  channel.post_event(UiEventType::ScanProgress, Json::object());
  EXPECT_EQ(drain(channel), (std::vector<std::string>{"error", "scan_progress"}));
  EXPECT_TRUE(drain(channel).empty()) << "an empty tick does nothing";
  channel.post_event(UiEventType::UsageQueueDone, {});
  EXPECT_EQ(drain(channel), (std::vector<std::string>{"usage_queue_done"}));
}

TEST(EventChannel, ManyProducersKeepEachThreadsOrder) {
  EventChannel channel;
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&channel, t] {
      // The thread rides in the status text, the sequence number in the percentage.
      for (int i = 0; i < kEach; ++i) channel.post_event(UiEventType::Progress, ProgressUpdate{double(i), std::to_string(t)});
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<int> next(kThreads, 0);
  for (const auto& event : channel.take_events()) {
    const auto& update = std::get<ProgressUpdate>(event.payload);
    const int t = std::stoi(update.text);
    EXPECT_EQ(static_cast<int>(update.percent), next[t]++);
  }
  for (int count : next) EXPECT_EQ(count, kEach);
}

TEST(EventChannel, ThrowingHandlersStopNeitherTheDrainNorLaterEvents) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    bool logged;
  };
  const Case cases[] = {
      {"standard exception", [] { throw std::runtime_error("boom"); }, true},
      {"bad variant access", [] { (void)std::get<std::string>(UiEventPayload{}); }, true},
      {"not a standard exception", [] { throw 42; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventChannel channel;
    channel.post_event(UiEventType::Done, {});
    channel.post_event(UiEventType::Error, {});
    const auto seen = drain(channel, [&](const UiEvent& event) {
      if (event.type == UiEventType::Done) c.thrower();
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"done", "error"}));

    auto next = channel.take_events();
    if (!c.logged) {
      EXPECT_TRUE(next.empty());
      continue;
    }
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].type, UiEventType::Log);
    const auto& entry = std::get<LogEntry>(next[0].payload);
    EXPECT_EQ(entry.text.rfind("界面消息处理异常：", 0), 0u) << entry.text;
    EXPECT_EQ(entry.severity, 1);
    EXPECT_EQ(entry.diagnostic_code, "ui_message_error");
  }
}

TEST(EventChannel, AnEventPostedByAHandlerWaitsForTheNextTick) {
  EventChannel channel;
  channel.post_event(UiEventType::Done, {});
  const auto seen = drain(channel, [&](const UiEvent&) { channel.post_log("from handler", 0, ""); });
  EXPECT_EQ(seen, (std::vector<std::string>{"done"}));
  EXPECT_EQ(drain(channel), (std::vector<std::string>{"log"}));
}

TEST(EventChannel, ClosingDiscardsTheQueueAndDropsLaterPosts) {
  EventChannel channel;
  channel.post_event(UiEventType::Error, {});
  channel.close();
  EXPECT_TRUE(channel.is_closed());
  std::thread late([&] { channel.post_log("after close", 0, ""); });
  late.join();
  EXPECT_TRUE(channel.take_events().empty());
}

}  // namespace
}  // namespace mml::app
