// The event channel's queue and the drain's dispatch loop.
#include "app/tasks/event_channel.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_errors.h"
#include "foundation/time_helpers.h"

namespace mml::app {

// Carries events from worker threads to the GUI thread through a queue guarded by one mutex, and
// shortens and dispatches what a drain takes out. A drain swaps the queue out, may merge redundant
// entries, then hands events on front to back with no lock held, so a handler can itself post.
// Events left over when the time budget runs out return to the front of the queue. A second mutex
// guards only the count of running tasks, so waiting on it does not block posting.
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

// The type is read before the event is moved into the queue. The wake hook runs while event_mutex
// is held and that mutex is not recursive, so the hook must not call back into post(),
// take_events() or is_closed() on the same thread: it would deadlock.
void EventChannel::post(UiEventPost event) {
  std::lock_guard<std::mutex> lock(event_mutex);
  if (closed) return;
  const UiEventType type = event.event().type;
  const bool prompt =
      prompt_wake && std::find(prompt_types.begin(), prompt_types.end(), type) != prompt_types.end();
  event_queue.push_back(std::move(event).event());
  // Under the lock, so that close() waits for a wake in progress.
  if (prompt) prompt_wake();
}

void EventChannel::set_prompt_events(std::vector<UiEventType> types, std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(event_mutex);
  prompt_types = std::move(types);
  prompt_wake = std::move(wake);
}

void EventChannel::post_log(std::string text, int severity, std::string diagnostic_code) {
  post<UiEventType::Log>(LogEntry{std::move(text), severity, std::move(diagnostic_code)});
}

// The bare rethrow recovers the exception being handled in order to sort it by type; with none
// active it would end the process through std::terminate.
void EventChannel::post_caught_error(const std::string& prefix, const std::string& diagnostic_code) {
  std::string text = prefix;
  try {
    throw;
  } catch (const std::exception& e) {
    text += error_text(e);
  } catch (...) {
    text += "未知异常";
  }
  post_log(std::move(text), 1, diagnostic_code);
}

std::deque<UiEvent> EventChannel::take_events() {
  std::deque<UiEvent> taken;
  {
    std::lock_guard<std::mutex> lock(event_mutex);
    taken.swap(event_queue);
  }
  return taken;
}

void EventChannel::put_back(std::deque<UiEvent> events) {
  std::lock_guard<std::mutex> lock(event_mutex);
  if (closed) return;
  // Newer events are appended behind the returned ones: [c, d] put back while [e] is queued gives
  // [c, d, e].
  for (auto& event : event_queue) events.push_back(std::move(event));
  event_queue.swap(events);
}

void EventChannel::close() {
  std::deque<UiEvent> discarded;
  {
    std::lock_guard<std::mutex> lock(event_mutex);
    closed = true;
    // Tasks polling exit_begun() see the exit even when begin_exit() was never called.
    exiting = true;
    discarded.swap(event_queue);
  }
  // The payloads are released here, outside the lock.
}

bool EventChannel::is_closed() const {
  std::lock_guard<std::mutex> lock(event_mutex);
  return closed;
}

void EventChannel::begin_exit() { exiting = true; }

bool EventChannel::exit_begun() const { return exiting; }

// The channel must not be null. The mark shares its ownership, so the mutex and condition variable
// outlive the notify in the destructor.
EventChannel::TaskMark::TaskMark(std::shared_ptr<EventChannel> channel) : channel_(std::move(channel)) {
  std::lock_guard<std::mutex> lock(channel_->task_mutex);
  ++channel_->tasks_running;
}

EventChannel::TaskMark::~TaskMark() {
  {
    std::lock_guard<std::mutex> lock(channel_->task_mutex);
    --channel_->tasks_running;
  }
  channel_->task_ended.notify_all();
}

bool EventChannel::wait_for_tasks(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(task_mutex);
  // The count is tested before any waiting, so a zero limit simply reports whether tasks are
  // running now.
  return task_ended.wait_for(lock, limit, [this] { return tasks_running == 0; });
}

namespace {

// Text appended to the log pane at once; much more makes one append long
// enough to be felt.
constexpr std::size_t kMaxJoinedBytes = 32 * 1024;

bool is_progress(const UiEvent& event) { return event.type == UiEventType::Progress || event.type == UiEventType::ScanProgress; }

// The result points into the event's own payload and is valid only until that event is moved or
// changed.
const LogEntry* plain_line(const UiEvent& event) {
  if (event.type != UiEventType::Log) return nullptr;
  const auto* entry = std::get_if<LogEntry>(&event.payload);
  return entry && entry->severity == 0 && entry->diagnostic_code.empty() ? entry : nullptr;
}

}  // namespace

void coalesce_events(std::deque<UiEvent>& events) {
  std::deque<UiEvent> kept;
  // From the back: a progress event is superseded when one of its kind was
  // already kept after it, with nothing but log lines and progress between.
  std::vector<UiEventType> later_progress;
  std::vector<bool> keep(events.size(), true);
  for (std::size_t i = events.size(); i-- > 0;) {
    const UiEvent& event = events[i];
    if (is_progress(event)) {
      if (std::find(later_progress.begin(), later_progress.end(), event.type) != later_progress.end()) {
        keep[i] = false;
      } else {
        later_progress.push_back(event.type);
      }
    } else if (event.type != UiEventType::Log) {
      // Any other kind is a barrier: in Progress 10, Done, Progress 20 both progress events stay,
      // while with a log line in place of Done the first is dropped.
      later_progress.clear();
    }
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Skipping leaves `kept` untouched, so log lines on either side of a dropped progress event
    // become neighbours and can join: "a", Progress 10, "b", Progress 20 ends as "a\nb", Progress
    // 20.
    if (!keep[i]) continue;
    UiEvent& event = events[i];
    const LogEntry* line = plain_line(event);
    const LogEntry* last = kept.empty() ? nullptr : plain_line(kept.back());
    // The size is checked before appending, so an entry may pass the limit by its last line.
    if (line && last && last->text.size() < kMaxJoinedBytes) {
      std::get<LogEntry>(kept.back().payload).text += "\n" + line->text;
    } else {
      kept.push_back(std::move(event));
    }
  }
  events.swap(kept);
}

bool dispatch_events(std::deque<UiEvent>& events, const std::function<void(const UiEvent&)>& handle,
                     EventChannel& channel, std::int64_t budget_ns) {
  const std::int64_t start_ns = steady_now_ns();
  for (std::size_t i = 0; i < events.size(); ++i) {
    const UiEvent& event = events[i];
    // The first event is handled whatever the budget, so each drain makes headway. Time is checked
    // only between events; one slow handler can overrun it.
    if (i > 0 && budget_ns > 0 && steady_now_ns() - start_ns > budget_ns) {
      channel.put_back(std::deque<UiEvent>(std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(i)),
                                           std::make_move_iterator(events.end())));
      // Removes the moved-from tail, leaving the caller only the events already handled.
      events.erase(events.begin() + static_cast<std::ptrdiff_t>(i), events.end());
      return true;
    }
    try {
      handle(event);
    } catch (...) {
      channel.post_caught_error("界面消息处理异常：", "ui_message_error");
    }
  }
  return false;
}

}  // namespace mml::app
