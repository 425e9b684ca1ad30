// A stand-in for the window's event channel in usage tests: the threads'
// final events and the log lines are collected, and the test thread plays
// the GUI thread by handing the events back to the recorder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/usage/usage_recorder.h"
#include "tests/cloud/fake_cloud_server.h"

namespace mml::testing {

class UsageChannel {
 public:
  app::UsageHooks hooks() {
    auto self = state_;
    app::UsageHooks h;
    h.post = [self](app::UiEventPost e) {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->events.push_back(std::move(e).event());
      self->cv.notify_all();
    };
    h.post_log = [self](const std::string& text, int severity, const std::string& code) {
      self->posted_logs.push_back({text, severity, code});
    };
    h.append_log = [self](const std::string& text) { self->pane_lines.push_back(text); };
    h.sleep = [self](std::chrono::milliseconds ms) {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->sleeps.push_back(ms.count());
    };
    return h;
  }

  // Hands events to the recorder until one of `type` has been handled
  // `count` times in all; false after 20 s.
  bool pump_until(app::UsageRecorder& recorder, const std::string& type, int count = 1) {
    return pump_while(recorder, [&] { return handled[type] < count; });
  }
  // Hands events back until no usage thread of the recorder runs.
  bool settle(app::UsageRecorder& recorder) {
    return pump_while(recorder, [&] { return recorder.threads_running(); });
  }

  struct PostedLog {
    std::string text;
    int severity;
    std::string code;
  };
  const std::vector<PostedLog>& posted_logs() const { return state_->posted_logs; }
  const std::vector<std::string>& pane_lines() const { return state_->pane_lines; }
  std::vector<long> sleeps() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->sleeps;
  }

  std::map<std::string, int> handled;
  std::vector<app::UiEvent> seen;  // in the order handled

 private:
  template <class Pred>
  bool pump_while(app::UsageRecorder& recorder, Pred more) {
    // A bound for a hung thread only: a 250-event upload sealed and opened
    // under a sanitizer on a loaded two-core runner can take tens of seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (more()) {
      std::unique_lock<std::mutex> lock(state_->mutex);
      if (!state_->cv.wait_until(lock, deadline, [&] { return !state_->events.empty(); })) return false;
      app::UiEvent e = std::move(state_->events.front());
      state_->events.pop_front();
      lock.unlock();
      recorder.handle_thread_event(e);
      ++handled[std::string(app::ui_event_name(e.type))];
      seen.push_back(std::move(e));
    }
    return true;
  }

  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<app::UiEvent> events;
    std::vector<PostedLog> posted_logs;
    std::vector<std::string> pane_lines;
    std::vector<long> sleeps;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The usage events the server opened, in arrival order.
inline std::vector<Json> received_events(const FakeCloudServer& server) {
  std::vector<Json> events;
  for (const auto& r : server.requests_to("/api/usage/report")) {
    EXPECT_TRUE(r.envelope_errors.empty());
    for (const auto& doc : r.opened) {
      if (doc["event"].is_object()) events.push_back(doc["event"]);
      for (const auto& e : doc["events"].as_array()) events.push_back(e);
    }
  }
  return events;
}

}  // namespace mml::testing
