// The event channel: posting order, the drain's handling of throwing
// handlers, and posts after the window has closed the channel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/tasks/event_channel.h"
#include "app/tasks/task_workers.h"

namespace mml::app {
namespace {

// One drain tick: take the queue and dispatch it, recording the types seen.
std::vector<std::string> drain(EventChannel& channel, const std::function<void(const UiEvent&)>& extra = {}) {
  std::vector<std::string> seen;
  // The queue is taken out before dispatch starts, so whatever a handler posts goes into the
  // channel and not into the batch being walked.
  auto events = channel.take_events();
  dispatch_events(
      events,
      [&](const UiEvent& event) {
        // The name is recorded before `extra` runs, so an event whose handler throws still shows
        // up in `seen`; the throwing-handler test relies on this order.
        seen.emplace_back(ui_event_name(event.type));
        // The default `extra` is an empty std::function. Calling it would throw
        // std::bad_function_call, which the drain would turn into a log line, so it is tested
        // first.
        if (extra) extra(event);
      },
      channel);
  return seen;
}

// A kind posts only its own payload type, kinds that share a type included.
template <UiEventType Kind, typename Payload>
concept Postable = requires(EventChannel& channel, Payload payload) { channel.post<Kind>(std::move(payload)); };
// Checked at compile time: a wrong pairing of kind and payload breaks the build of this test, not
// its run.
static_assert(Postable<UiEventType::Error, std::string> && Postable<UiEventType::Log, LogEntry> &&
              Postable<UiEventType::ScanNoValidTxt, std::shared_ptr<ScanResultPayload>> &&
              Postable<UiEventType::Done, std::shared_ptr<DonePayload>>);
// The last pair shows that even the whole variant is refused, although it could hold a LogEntry:
// the payload must be given as the kind's own type.
static_assert(!Postable<UiEventType::Error, ProgressUpdate> && !Postable<UiEventType::Progress, std::string> &&
              !Postable<UiEventType::Done, std::shared_ptr<ScanResultPayload>> &&
              !Postable<UiEventType::UsageQueueDone, std::string> && !Postable<UiEventType::Log, UiEventPayload>);

// The empty second drain also shows that taking the events removes them, so nothing is dispatched
// twice.
TEST(EventChannel, EventsOfOneThreadKeepTheirOrderAcrossTicks) {
  EventChannel channel;
  channel.post<UiEventType::Error>(std::string("1"));
  channel.post<UiEventType::ScanProgress>(ScanProgressInfo{});
  EXPECT_EQ(drain(channel), (std::vector<std::string>{"error", "scan_progress"}));
  EXPECT_TRUE(drain(channel).empty()) << "an empty tick does nothing";
  channel.post<UiEventType::UsageQueueDone>({});
  EXPECT_EQ(drain(channel), (std::vector<std::string>{"usage_queue_done"}));
}

// Only the order within one producer is fixed; events of different threads may interleave in any
// way, so the check keeps one counter per thread.
TEST(EventChannel, ManyProducersKeepEachThreadsOrder) {
  EventChannel channel;
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop variable changes while the threads run; the channel can be a
    // reference because the threads are joined before it goes away.
    threads.emplace_back([&channel, t] {
      // The thread rides in the status text, the sequence number in the percentage.
      for (int i = 0; i < kEach; ++i) channel.post<UiEventType::Progress>(ProgressUpdate{double(i), std::to_string(t)});
    });
  }
  // With all producers finished, a single take must hold all 4 × 500 = 2000 events.
  for (auto& thread : threads) thread.join();
  // `next[t]` is the sequence number expected from thread t's next event.
  std::vector<int> next(kThreads, 0);
  for (const auto& event : channel.take_events()) {
    const auto& update = std::get<ProgressUpdate>(event.payload);
    const int t = std::stoi(update.text);
    // Thread 2's first event must carry 0, which moves `next[2]` to 1, and so on. A lost, repeated
    // or swapped event breaks the match at that point.
    EXPECT_EQ(static_cast<int>(update.percent), next[t]++);
  }
  // The check above cannot notice events missing at the end of a thread's run; the final count of
  // 500 does.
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
      // Logged as well: a failure the drain recovers from is never silent.
      {"not a standard exception", [] { throw 42; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh channel for each case keeps the failure line of one case out of the next.
    EventChannel channel;
    channel.post<UiEventType::Done>({});
    channel.post<UiEventType::Error>({});
    // Only the first of the two events throws, so "error" in `seen` proves that the drain went on
    // after the failure.
    const auto seen = drain(channel, [&](const UiEvent& event) {
      if (event.type == UiEventType::Done) c.thrower();
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"done", "error"}));

    // The failure line is posted to the channel while the batch is being dispatched, so it is
    // found by the next take and is not part of `seen`.
    auto next = channel.take_events();
    if (!c.logged) {
      EXPECT_TRUE(next.empty());
      continue;
    }
    // ASSERT rather than EXPECT, because `next[0]` below must exist.
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].type, UiEventType::Log);
    const auto& entry = std::get<LogEntry>(next[0].payload);
    // `rfind` with position 0 can match only at the start, so this is a prefix test; what follows
    // the prefix differs from case to case.
    EXPECT_EQ(entry.text.rfind("界面消息处理异常：", 0), 0u) << entry.text;
    EXPECT_EQ(entry.severity, 1);
    EXPECT_EQ(entry.diagnostic_code, "ui_message_error");
  }
}

// The dispatcher reads a payload by the kind it switched on; a read under
// another kind, or a shared payload that is missing, is the drain's error
// line rather than a crash.
TEST(EventChannel, APayloadIsReadByItsKind) {
  const struct {
    const char* name;
    std::function<void(EventChannel&)> post;
    std::function<void(const UiEvent&)> read;
    const char* error;  // the drain's error line, "" for none
  } cases[] = {
      {"its own kind", [](EventChannel& c) { c.post<UiEventType::Error>("bad input"); },
       [](const UiEvent& e) { EXPECT_EQ(ui_event_payload<UiEventType::Error>(e), "bad input"); }, ""},
      {"a shared payload is the struct it points to",
       [](EventChannel& c) {
         auto done = std::make_shared<DonePayload>();
         done->summary_text = "导出完成";
         c.post<UiEventType::Done>(done);
       },
       [](const UiEvent& e) { EXPECT_EQ(ui_event_payload<UiEventType::Done>(e).summary_text, "导出完成"); }, ""},
      {"another kind of the same payload type", [](EventChannel& c) { c.post<UiEventType::Error>("x"); },
       [](const UiEvent& e) { (void)ui_event_payload<UiEventType::UsageQueueError>(e); },
       "界面消息处理异常：event error read as usage_queue_error"},
      {"a missing shared payload", [](EventChannel& c) { c.post<UiEventType::Done>(nullptr); },
       [](const UiEvent& e) { (void)ui_event_payload<UiEventType::Done>(e); },
       "界面消息处理异常：event done without its payload"},
  };
  for (const auto& c : cases) {
    EventChannel channel;
    c.post(channel);
    auto events = channel.take_events();
    // `read` is itself the handler, so a payload error thrown in it is caught by the dispatch and
    // comes back as a log event on the same channel.
    dispatch_events(events, c.read, channel);
    const auto next = channel.take_events();
    // An empty `error` starts with the terminating zero: the read must succeed and leave nothing
    // behind in the channel.
    if (*c.error == 0) {
      EXPECT_TRUE(next.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(next.size(), 1u) << c.name;
    EXPECT_EQ(std::get<LogEntry>(next[0].payload).text, c.error) << c.name;
  }
}

// `post_caught_error` receives only a prefix and a code, so the message has to come from the
// exception being handled. That is why the call stands inside the catch block.
TEST(EventChannel, ACaughtFailureBecomesAnErrorLineWithItsMessage) {
  const struct {
    const char* name;
    std::function<void()> thrower;
    const char* text;
  } cases[] = {
      {"a standard exception gives its message", [] { throw std::runtime_error("state unreadable"); },
       "本机耗时统计记录失败：state unreadable"},
      {"any other thrown value is named unknown", [] { throw 42; }, "本机耗时统计记录失败：未知异常"},
  };
  for (const auto& c : cases) {
    EventChannel channel;
    try {
      c.thrower();
    } catch (...) {
      channel.post_caught_error("本机耗时统计记录失败：", "local_parse_perf_error");
    }
    const auto events = channel.take_events();
    ASSERT_EQ(events.size(), 1u) << c.name;
    const auto& entry = std::get<LogEntry>(events[0].payload);
    EXPECT_EQ(entry.text, c.text) << c.name;
    EXPECT_EQ(entry.severity, 1) << c.name;
    EXPECT_EQ(entry.diagnostic_code, "local_parse_perf_error") << c.name;
  }
}

// This handler posts for every event it sees. If its posts joined the running batch, each log line
// would cause another and the drain would not end.
TEST(EventChannel, AnEventPostedByAHandlerWaitsForTheNextTick) {
  EventChannel channel;
  channel.post<UiEventType::Done>({});
  const auto seen = drain(channel, [&](const UiEvent&) { channel.post_log("from handler", 0, ""); });
  EXPECT_EQ(seen, (std::vector<std::string>{"done"}));
  EXPECT_EQ(drain(channel), (std::vector<std::string>{"log"}));
}

TEST(EventChannel, ClosingDiscardsTheQueueAndDropsLaterPosts) {
  EventChannel channel;
  channel.post<UiEventType::Error>({});
  channel.close();
  EXPECT_TRUE(channel.is_closed());
  std::thread late([&] { channel.post_log("after close", 0, ""); });
  // The join makes sure the late post has happened before the queue is looked at, so the one check
  // below covers both the discarded and the dropped event.
  late.join();
  EXPECT_TRUE(channel.take_events().empty());
}

// The texts of the Error events of one drain tick, in the order handled.
std::vector<std::string> drain_texts(EventChannel& channel) {
  std::vector<std::string> texts;
  auto events = channel.take_events();
  // Expects string payloads only: another type would make `std::get` throw inside the handler, and
  // its text would be missing from the result.
  dispatch_events(events, [&](const UiEvent& event) { texts.push_back(std::get<std::string>(event.payload)); }, channel);
  return texts;
}

TEST(EventChannel, ADrainOverItsBudgetPutsTheRestBackInOrder) {
  EventChannel channel;
  for (const char* text : {"a", "b", "c"}) channel.post<UiEventType::Error>(std::string(text));
  // Taken by hand, so that "posted later" reaches the channel while a, b and c are outside it.
  std::deque<UiEvent> taken = channel.take_events();
  channel.post<UiEventType::Error>(std::string("posted later"));
  std::vector<std::string> seen;
  const bool more = dispatch_events(
      taken,
      [&](const UiEvent& event) {
        seen.push_back(std::get<std::string>(event.payload));
        // The sleep uses up the budget passed below during the first event, which leaves b and c
        // unhandled.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      },
      channel, 1'000'000);
  EXPECT_TRUE(more);
  EXPECT_EQ(seen, (std::vector<std::string>{"a"})) << "at least one event per drain";
  // The leftovers go in front of what was posted meanwhile. Put at the back they would give
  // "posted later", "b", "c" and break the posting order.
  EXPECT_EQ(drain_texts(channel), (std::vector<std::string>{"b", "c", "posted later"}));
}

TEST(EventChannel, OnlyTheEventsThatEndATaskWakeTheWindowUntilClosed) {
  EventChannel channel;
  // Atomic because events are posted from the worker thread as well as from this one.
  std::atomic<int> wakes{0};
  channel.set_prompt_events({UiEventType::Done, UiEventType::Error}, [&] { ++wakes; });
  channel.post<UiEventType::Progress>({});
  channel.post_log("line", 0, "");
  EXPECT_EQ(wakes, 0);
  std::thread worker([&] { channel.post<UiEventType::Done>({}); });
  worker.join();
  EXPECT_EQ(wakes, 1);
  // The two events that caused no wake were queued all the same and come out in their place before
  // "done".
  EXPECT_EQ(drain(channel), (std::vector<std::string>{"progress", "log", "done"}));
  channel.close();
  // Error is one of the prompt kinds, so only the closing explains why the count stays at 1.
  channel.post<UiEventType::Error>({});
  EXPECT_EQ(wakes, 1) << "no wake once closed";
}

// The kind of the given name.
UiEventType type_named(const std::string& name) {
  // Treats Error as the last kind and the values as running from 0 without gaps; a kind placed
  // after Error would not be found.
  for (int i = 0; i <= static_cast<int>(UiEventType::Error); ++i) {
    if (ui_event_name(static_cast<UiEventType>(i)) == name) return static_cast<UiEventType>(i);
  }
  throw std::invalid_argument("no event kind " + name);
}

// Events written as "type:text"; a log line's text is its LogEntry's, with
// "!" before it for an error line.
std::deque<UiEvent> events_of(const std::vector<std::string>& specs) {
  std::deque<UiEvent> events;
  for (const std::string& spec : specs) {
    // Splits at the first colon, so "done:" gives an empty text and any further colon stays in the
    // text.
    const UiEventType type = type_named(spec.substr(0, spec.find(':')));
    std::string text = spec.substr(spec.find(':') + 1);
    if (type != UiEventType::Log) {
      // Built directly, without the type check of `post`: a progress event here carries a string
      // and not a ProgressUpdate, which is what `specs_of` reads back.
      events.push_back(UiEvent{type, text});
    } else if (text.rfind('!', 0) == 0) {
      events.push_back(UiEvent{type, LogEntry{text.substr(1), 1, "ui_message_error"}});
    } else {
      events.push_back(UiEvent{type, LogEntry{text, 0, ""}});
    }
  }
  return events;
}

// The reverse of `events_of`: "log:!bad" becomes a LogEntry with text "bad" and severity 1, and is
// written as "log:!bad" again. The diagnostic code is not part of the written form, so a change to
// it would not show.
std::vector<std::string> specs_of(const std::deque<UiEvent>& events) {
  std::vector<std::string> specs;
  for (const UiEvent& event : events) {
    if (const auto* entry = std::get_if<LogEntry>(&event.payload)) {
      specs.push_back(std::string(ui_event_name(event.type)) + ":" + (entry->severity ? "!" : "") + entry->text);
    } else {
      specs.push_back(std::string(ui_event_name(event.type)) + ":" + std::get<std::string>(event.payload));
    }
  }
  return specs;
}

// A surviving progress event stands where the last of its run stood: with 1, x, 2, y, 3 the lines
// x and y join into one and 3 follows them. Kinds such as done or conversion_phase end a run, so
// progress on their two sides is not merged.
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
    // Works in place on the queue, so the result is read from the same deque.
    coalesce_events(events);
    EXPECT_EQ(specs_of(events), c.out) << c.name;
  }
}

}  // namespace
}  // namespace mml::app
