// The worker-to-GUI event channel: background threads never touch a widget;
// they post typed events onto one queue, and the window's 150 ms timer takes
// the whole queue and dispatches it on the GUI thread in posting order.
//
// The queue and its mutex live in an EventChannel shared (std::shared_ptr) by
// the window and every worker, not in the window itself: a detached worker can
// outlive the window, and once the window's destructor has closed the channel
// a late post is dropped instead of reaching freed memory.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/records.h"
#include "foundation/json.h"

namespace mml::app {

struct ScanResultPayload;
struct DonePayload;

// The engine's progress report: percentage as reported (the GUI clamps it)
// and its status text in UTF-8.
struct ProgressUpdate {
  double percent = 0.0;
  std::string text;
  // The corrected price of the run's work left, in seconds; negative when
  // the converter has not priced it.
  double work_left_seconds = -1.0;
};

// One log line: severity 0 information, 1 error; an error line carries a
// machine-readable code such as "ui_message_error".
struct LogEntry {
  std::string text;
  int severity = 0;
  std::string diagnostic_code;
};

// The scan's progress: files scanned of all, and the scanner's percentage.
struct ScanProgressInfo {
  int completed = 0;
  int total = 0;
  std::optional<int> percent;  // without it the counts give the percentage
};

// A conversion entering a phase: the parse as the worker starts it, then the
// phase the engine reports with what its parse found. The formats are the
// outputs' names joined by ",", as the usage event names them.
struct ConversionPhaseUpdate {
  ConversionPhase phase = ConversionPhase::parsing;
  std::string output_format;
  std::int64_t format_count = 0;
  std::int64_t file_count = 0;
  std::optional<PhaseInfo> reported;  // the engine's report; none at the start
};

// What the start-up sync brought back: the server's software-update status
// and the notice-bar configuration, documents as the server sent them, and
// the sync's failure text ("" when it succeeded).
struct StartupSyncResult {
  Json status_document;
  Json cloud_config;
  std::string sync_error;
};

// The end of a usage upload: events uploaded over all its passes, and those
// the last pass left pending.
struct UsageFlushResult {
  std::int64_t uploaded = 0;
  std::int64_t pending = 0;
};

// Exactly one alternative; default-constructed it holds nothing. The shared
// payloads are built completely by their worker and never touched by it
// afterwards; the window takes a scan's file lists out of its payload
// rather than copying tens of thousands of paths on the GUI thread.
using UiEventPayload =
    std::variant<std::monostate, std::string, ProgressUpdate, LogEntry, ScanProgressInfo, UsageFlushResult,
                 std::shared_ptr<ScanResultPayload>, std::shared_ptr<const DonePayload>,
                 std::shared_ptr<const ConversionPhaseUpdate>, std::shared_ptr<const StartupSyncResult>>;

// Every kind of worker event, in the order the window's dispatcher handles
// them; Error stays the last. The payload each carries is in UiEventPayloadOf.
enum class UiEventType {
  Log,
  Progress,
  ScanProgress,
  ScanResult,
  ScanNoValidTxt,
  Done,
  ConversionPhase,
  StartupSyncDone,
  UsageQueueDone,
  UsageQueueError,
  UsageFlushDone,
  UsageFlushError,
  UpdateDownloadDone,
  UpdateDownloadError,
  Error,
};

// The payload type of each kind, the one place the two are paired. Posting
// and reading go through it, so a payload of another type does not compile.
template <UiEventType Kind>
struct UiEventPayloadOf;
template <UiEventType Kind>
using ui_event_payload_t = typename UiEventPayloadOf<Kind>::type;

template <> struct UiEventPayloadOf<UiEventType::Log> { using type = LogEntry; };
template <> struct UiEventPayloadOf<UiEventType::Progress> { using type = ProgressUpdate; };
template <> struct UiEventPayloadOf<UiEventType::ScanProgress> { using type = ScanProgressInfo; };
template <> struct UiEventPayloadOf<UiEventType::ScanResult> { using type = std::shared_ptr<ScanResultPayload>; };
template <> struct UiEventPayloadOf<UiEventType::ScanNoValidTxt> { using type = std::shared_ptr<ScanResultPayload>; };
template <> struct UiEventPayloadOf<UiEventType::Done> { using type = std::shared_ptr<const DonePayload>; };
template <> struct UiEventPayloadOf<UiEventType::ConversionPhase> {
  using type = std::shared_ptr<const ConversionPhaseUpdate>;
};
template <> struct UiEventPayloadOf<UiEventType::StartupSyncDone> {
  using type = std::shared_ptr<const StartupSyncResult>;
};
template <> struct UiEventPayloadOf<UiEventType::UsageQueueDone> { using type = std::monostate; };
template <> struct UiEventPayloadOf<UiEventType::UsageFlushDone> { using type = UsageFlushResult; };
// The text kinds: the installer's path for UpdateDownloadDone, the failure's
// message for the others.
template <> struct UiEventPayloadOf<UiEventType::UsageQueueError> { using type = std::string; };
template <> struct UiEventPayloadOf<UiEventType::UsageFlushError> { using type = std::string; };
template <> struct UiEventPayloadOf<UiEventType::UpdateDownloadDone> { using type = std::string; };
template <> struct UiEventPayloadOf<UiEventType::UpdateDownloadError> { using type = std::string; };
template <> struct UiEventPayloadOf<UiEventType::Error> { using type = std::string; };

namespace detail {
template <typename T, typename Variant>
struct is_payload_alternative;
template <typename T, typename... Alternatives>
struct is_payload_alternative<T, std::variant<Alternatives...>>
    : std::bool_constant<(std::is_same_v<T, Alternatives> || ...)> {};
template <typename T>
struct is_shared_payload : std::false_type {};
template <typename T>
struct is_shared_payload<std::shared_ptr<T>> : std::true_type {};
template <std::size_t... Kinds>
constexpr bool every_kind_has_a_payload(std::index_sequence<Kinds...>) {
  return (is_payload_alternative<ui_event_payload_t<static_cast<UiEventType>(Kinds)>, UiEventPayload>::value && ...);
}
}  // namespace detail
static_assert(
    detail::every_kind_has_a_payload(std::make_index_sequence<static_cast<std::size_t>(UiEventType::Error) + 1>{}),
    "every event kind names its payload, one of UiEventPayload's alternatives");

// The kind's name ("log", "scan_result", ...), for diagnostics and tests.
std::string_view ui_event_name(UiEventType type);

// An event as the window's drain takes it out of the channel.
struct UiEvent {
  UiEventType type;
  UiEventPayload payload;
};

// The payload of an event of `Kind`, for the dispatcher that has switched on
// the kind; of a shared payload the struct it points to. std::logic_error
// when the event is of another kind or its shared payload is missing.
template <UiEventType Kind>
decltype(auto) ui_event_payload(const UiEvent& event) {
  if (event.type != Kind) {
    throw std::logic_error("event " + std::string(ui_event_name(event.type)) + " read as " +
                           std::string(ui_event_name(Kind)));
  }
  const auto& payload = std::get<ui_event_payload_t<Kind>>(event.payload);
  if constexpr (detail::is_shared_payload<ui_event_payload_t<Kind>>::value) {
    if (!payload) throw std::logic_error("event " + std::string(ui_event_name(Kind)) + " without its payload");
    return *payload;
  } else {
    return payload;
  }
}

// A kind with its payload, paired through UiEventPayloadOf: what a channel
// accepts. A thread that must not know the channel (a usage upload, the
// installer download) hands one to its post hook.
class UiEventPost {
 public:
  template <UiEventType Kind>
  static UiEventPost of(ui_event_payload_t<Kind> payload) {
    return UiEventPost(Kind, UiEventPayload(std::in_place_type<ui_event_payload_t<Kind>>, std::move(payload)));
  }
  const UiEvent& event() const& { return event_; }
  UiEvent event() && { return std::move(event_); }

 private:
  UiEventPost(UiEventType type, UiEventPayload payload) : event_{type, std::move(payload)} {}
  UiEvent event_;
};

class EventChannel {
 public:
  // Appends at the back; any thread. Dropped once the channel is closed.
  void post(UiEventPost event);
  // The same for an event of `Kind` with its payload:
  // post<UiEventType::Error>(message).
  template <UiEventType Kind>
  void post(ui_event_payload_t<Kind> payload) {
    post(UiEventPost::of<Kind>(std::move(payload)));
  }
  // `wake` is called, on the posting thread and never once close() has
  // returned, when an event of one of `types` is posted: the window takes
  // the event that ends a task at once rather than at its next tick, which
  // for a quick scan was a good part of its time.
  void set_prompt_events(std::vector<UiEventType> types, std::function<void()> wake);
  // Posts Log with a LogEntry of the three values.
  void post_log(std::string text, int severity, std::string diagnostic_code);
  // Only inside a catch handler: posts an error line of `prefix` and the
  // caught exception's message ("未知异常" for one not derived from
  // std::exception) with `diagnostic_code`, so that no failure the window
  // recovers from goes unseen.
  void post_caught_error(const std::string& prefix, const std::string& diagnostic_code);

  // The whole queue, leaving it empty; the mutex is held for the swap only.
  std::deque<UiEvent> take_events();
  // Events taken but not handled, back at the front, before those posted
  // since. Dropped once the channel is closed.
  void put_back(std::deque<UiEvent> events);

  // Discards what is queued and drops every later post. Called by the
  // window's destructor.
  void close();
  bool is_closed() const;

  // Set by the window's exit path before it releases the parse folders of
  // running tasks. A task that fails from then on was cut off by the exit,
  // not by its input (true also once closed). A running export stops at its
  // next progress check once this is true; any thread, cheap enough for
  // every check.
  void begin_exit();
  bool exit_begun() const;

  // Exports under way, each counted from its start (GUI thread) to the end of
  // its worker, whose last act is its final event. The exit path waits for
  // them to have stopped before it releases their parse folders.
  class TaskMark {
   public:
    explicit TaskMark(std::shared_ptr<EventChannel> channel);
    ~TaskMark();
    TaskMark(const TaskMark&) = delete;
    TaskMark& operator=(const TaskMark&) = delete;

   private:
    std::shared_ptr<EventChannel> channel_;
  };
  // True once no marked task runs; false when `limit` passed first.
  bool wait_for_tasks(std::chrono::milliseconds limit);

 private:
  mutable std::mutex event_mutex;
  std::deque<UiEvent> event_queue;
  bool closed = false;
  std::atomic<bool> exiting{false};
  std::mutex task_mutex;
  std::condition_variable task_ended;
  int tasks_running = 0;
  std::vector<UiEventType> prompt_types;
  std::function<void()> prompt_wake;
};

// Shortens one drain's events without changing what the window shows: a
// Progress or ScanProgress event is dropped when a later one of its kind
// follows with only log lines and progress between (the later one replaces
// its display), and each run of plain information lines (severity 0, no
// code) becomes one entry of those lines joined by "\n", appended to the log
// pane at once. A folder of many small files posts thousands of each per
// drain; handled one by one they held the GUI thread for seconds.
void coalesce_events(std::deque<UiEvent>& events);

// Hands each event, front to back, to `handle`, each call in its own try
// block: a std::exception becomes the log line "界面消息处理异常：" + what()
// (severity 1, "ui_message_error") posted for a later tick; anything else is
// swallowed. Either way the remaining events are still handled.
//
// With a budget (> 0), once handling has taken longer than that the events
// not yet handled go back to the front of the channel's queue for the next
// drain, and the answer is true: the GUI thread paints and takes input in
// between instead of working through thousands of events at once.
bool dispatch_events(std::deque<UiEvent>& events, const std::function<void(const UiEvent&)>& handle,
                     EventChannel& channel, std::int64_t budget_ns = 0);

}  // namespace mml::app
