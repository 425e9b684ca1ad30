// The event channel's queue and the drain's dispatch loop.
#include "app/tasks/event_channel.h"

#include <exception>
#include <utility>

namespace mml::app {

std::string_view ui_event_name(UiEventType type) {
  switch (type) {
    case UiEventType::Log: return "log";
    case UiEventType::Progress: return "progress";
    case UiEventType::ScanProgress: return "scan_progress";
    case UiEventType::ScanResult: return "scan_result";
    case UiEventType::ScanNoValidTxt: return "scan_no_valid_txt";
    case UiEventType::Done: return "done";
    case UiEventType::ConversionPhase: return "conversion_phase";
    case UiEventType::StartupSyncDone: return "startup_sync_done";
    case UiEventType::UsageQueueDone: return "usage_queue_done";
    case UiEventType::UsageQueueError: return "usage_queue_error";
    case UiEventType::UsageFlushDone: return "usage_flush_done";
    case UiEventType::UsageFlushError: return "usage_flush_error";
    case UiEventType::UpdateDownloadDone: return "update_download_done";
    case UiEventType::UpdateDownloadError: return "update_download_error";
    case UiEventType::Error: return "error";
  }
  return "";
}

void EventChannel::post_event(UiEventType type, UiEventPayload payload) {
  std::lock_guard<std::mutex> lock(event_mutex);
  if (closed) return;
  event_queue.push_back(UiEvent{type, std::move(payload)});
}

void EventChannel::post_log(std::string text, int severity, std::string diagnostic_code) {
  post_event(UiEventType::Log, LogEntry{std::move(text), severity, std::move(diagnostic_code)});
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
