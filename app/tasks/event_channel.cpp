// The event channel's queue and the drain's dispatch loop.
#include "app/tasks/event_channel.h"

#include <exception>
#include <utility>

namespace mml::app {

void EventChannel::post_event(std::string type, UiEventPayload payload) {
  std::lock_guard<std::mutex> lock(event_mutex);
  if (closed) return;
  event_queue.push_back(UiEvent{std::move(type), std::move(payload)});
}

void EventChannel::post_log(std::string text, int severity, std::string diagnostic_code) {
  post_event("log", LogEntry{std::move(text), severity, std::move(diagnostic_code)});
}

std::deque<UiEvent> EventChannel::take_events() {
  std::deque<UiEvent> taken;
  {
    std::lock_guard<std::mutex> lock(event_mutex);
    taken.swap(event_queue);
  }
  return taken;
}

void EventChannel::close() {
  std::deque<UiEvent> discarded;
  {
    std::lock_guard<std::mutex> lock(event_mutex);
    closed = true;
    discarded.swap(event_queue);
  }
  // The payloads are released here, outside the lock.
}

bool EventChannel::is_closed() const {
  std::lock_guard<std::mutex> lock(event_mutex);
  return closed;
}

void EventChannel::begin_exit() {
  std::lock_guard<std::mutex> lock(event_mutex);
  exiting = true;
}

bool EventChannel::exit_begun() const {
  std::lock_guard<std::mutex> lock(event_mutex);
  return exiting || closed;
}

void dispatch_events(std::deque<UiEvent>& events, const std::function<void(const UiEvent&)>& handle,
                     EventChannel& channel) {
  for (const UiEvent& event : events) {
    try {
      handle(event);
    } catch (const std::exception& e) {
      channel.post_log(std::string("界面消息处理异常：") + e.what(), 1, "ui_message_error");
    } catch (...) {
      // Not a standard exception: nothing to tell; the next event still runs.
    }
  }
}

}  // namespace mml::app
