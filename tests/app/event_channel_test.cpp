// The event channel: posting order, the drain's handling of throwing
// handlers, and posts after the window has closed the channel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
        seen.push_back(event.type);
        if (extra) extra(event);
      },
      channel);
  return seen;
}

TEST(EventChannel, EventsOfOneThreadKeepTheirOrderAcrossTicks) {
  EventChannel channel;
  channel.post_event("a", std::string("1"));
  channel.post_event("b", Json::object());
  EXPECT_EQ(drain(channel), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(drain(channel).empty()) << "an empty tick does nothing";
  channel.post_event("c", {});
  EXPECT_EQ(drain(channel), (std::vector<std::string>{"c"}));
}

TEST(EventChannel, ManyProducersKeepEachThreadsOrder) {
  EventChannel channel;
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&channel, t] {
      for (int i = 0; i < kEach; ++i) channel.post_event(std::to_string(t), Json(i));
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<int> next(kThreads, 0);
  for (const auto& event : channel.take_events()) {
    const int t = std::stoi(event.type);
    EXPECT_EQ(std::get<Json>(event.payload).as_int64(), next[t]++);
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
    channel.post_event("A", {});
    channel.post_event("B", {});
    const auto seen = drain(channel, [&](const UiEvent& event) {
      if (event.type == "A") c.thrower();
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"}));

    auto next = channel.take_events();
    if (!c.logged) {
      EXPECT_TRUE(next.empty());
      continue;
    }
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].type, "log");
    const auto& entry = std::get<LogEntry>(next[0].payload);
    EXPECT_EQ(entry.text.rfind("界面消息处理异常：", 0), 0u) << entry.text;
    EXPECT_EQ(entry.severity, 1);
    EXPECT_EQ(entry.diagnostic_code, "ui_message_error");
  }
}

TEST(EventChannel, AnEventPostedByAHandlerWaitsForTheNextTick) {
  EventChannel channel;
  channel.post_event("first", {});
  const auto seen = drain(channel, [&](const UiEvent&) { channel.post_log("from handler", 0, ""); });
  EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
  EXPECT_EQ(drain(channel), (std::vector<std::string>{"log"}));
}

TEST(EventChannel, ClosingDiscardsTheQueueAndDropsLaterPosts) {
  EventChannel channel;
  channel.post_event("queued", {});
  channel.close();
  EXPECT_TRUE(channel.is_closed());
  std::thread late([&] { channel.post_log("after close", 0, ""); });
  late.join();
  EXPECT_TRUE(channel.take_events().empty());
}

TEST(EventChannel, ADrainOverItsBudgetPutsTheRestBackInOrder) {
  EventChannel channel;
  for (const char* type : {"a", "b", "c"}) channel.post_event(type, {});
  std::deque<UiEvent> taken = channel.take_events();
  channel.post_event("posted later", {});
  std::vector<std::string> seen;
  const bool more = dispatch_events(
      taken,
      [&](const UiEvent& event) {
        seen.push_back(event.type);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      },
      channel, 1'000'000);
  EXPECT_TRUE(more);
  EXPECT_EQ(seen, (std::vector<std::string>{"a"})) << "at least one event per drain";
  EXPECT_EQ(drain(channel), (std::vector<std::string>{"b", "c", "posted later"}));
}

TEST(EventChannel, OnlyTheEventsThatEndATaskWakeTheWindowUntilClosed) {
  EventChannel channel;
  std::atomic<int> wakes{0};
  channel.set_prompt_events({"done", "error"}, [&] { ++wakes; });
  channel.post_event("progress", {});
  channel.post_log("line", 0, "");
  EXPECT_EQ(wakes, 0);
  std::thread worker([&] { channel.post_event("done", {}); });
  worker.join();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(drain(channel), (std::vector<std::string>{"progress", "log", "done"}));
  channel.close();
  channel.post_event("error", {});
  EXPECT_EQ(wakes, 1) << "no wake once closed";
}

// Events written as "type:text"; a log line's text is its LogEntry's, with
// "!" before it for an error line.
std::deque<UiEvent> events_of(const std::vector<std::string>& specs) {
  std::deque<UiEvent> events;
  for (const std::string& spec : specs) {
    const std::string type = spec.substr(0, spec.find(':'));
    std::string text = spec.substr(spec.find(':') + 1);
    if (type != "log") {
      events.push_back(UiEvent{type, text});
    } else if (text.rfind('!', 0) == 0) {
      events.push_back(UiEvent{type, LogEntry{text.substr(1), 1, "ui_message_error"}});
    } else {
      events.push_back(UiEvent{type, LogEntry{text, 0, ""}});
    }
  }
  return events;
}

std::vector<std::string> specs_of(const std::deque<UiEvent>& events) {
  std::vector<std::string> specs;
  for (const UiEvent& event : events) {
    if (const auto* entry = std::get_if<LogEntry>(&event.payload)) {
      specs.push_back(event.type + ":" + (entry->severity ? "!" : "") + entry->text);
    } else {
      specs.push_back(event.type + ":" + std::get<std::string>(event.payload));
    }
  }
  return specs;
}

TEST(EventChannel, CoalescingKeepsTheLastProgressAndJoinsPlainLines) {
  using Specs = std::vector<std::string>;
  struct Case {
    const char* name;
    Specs in;
    Specs out;
  };
  const Case cases[] = {
      {"the last progress of a run replaces the earlier",
       {"progress:1", "progress:2", "scan_progress:a", "progress:3", "scan_progress:b"},
       {"progress:3", "scan_progress:b"}},
      {"log lines between progress events do not keep them",
       {"progress:1", "log:x", "progress:2", "log:y", "progress:3"},
       {"log:x\ny", "progress:3"}},
      {"another event keeps the progress before it",
       {"progress:1", "conversion_phase:writing", "progress:2", "done:"},
       {"progress:1", "conversion_phase:writing", "progress:2", "done:"}},
      {"an error line is neither joined nor joined to",
       {"log:a", "log:b", "log:!bad", "log:c", "log:d"},
       {"log:a\nb", "log:!bad", "log:c\nd"}},
      {"lines on either side of another event stay apart",
       {"log:a", "scan_result:", "log:b"},
       {"log:a", "scan_result:", "log:b"}},
      {"nothing to shorten", {}, {}},
  };
  for (const Case& c : cases) {
    std::deque<UiEvent> events = events_of(c.in);
    coalesce_events(events);
    EXPECT_EQ(specs_of(events), c.out) << c.name;
  }
}

}  // namespace
}  // namespace mml::app
