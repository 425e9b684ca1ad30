// The GUI's usage-event machinery around its cloud client: the pending queue
// and its writer thread, the upload thread, the cloud-online flag, the
// client-status events and the batching of client logs, and the session end
// of the exit path.
//
// Every member function runs on the GUI thread. The writer and upload
// threads are detached and hold only the shared part (cloud client, pending
// queue, the way to post their final event), so they may outlive the window
// that owns the recorder. Each thread ends with exactly one event:
// "usage_queue_done", "usage_queue_error" (text), "usage_flush_done"
// (UsageFlushResult) or "usage_flush_error" (text), posted as the window's
// event as it is; the window's dispatcher hands it back to
// handle_thread_event.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/tasks/event_channel.h"
#include "app/update/install_kind.h"
#include "app/usage/usage_events.h"
#include "foundation/json.h"

namespace mml {
class CloudClient;
}

namespace mml::app {

struct UsageHooks {
  // Any thread: hands a thread's final event to the GUI thread. It must stay
  // callable after the window is gone (drop the event then).
  std::function<void(UiEventPost)> post;
  // GUI thread: a log line through the event channel (text, severity, code).
  std::function<void(const std::string&, int, const std::string&)> post_log;
  // GUI thread: a line written straight into the log pane.
  std::function<void(const std::string&)> append_log;
  // Any thread: the pauses between upload passes (600 ms) and between
  // deletion attempts (50 ms). Tests shorten them.
  std::function<void(std::chrono::milliseconds)> sleep;
};

class UsageRecorder {
 public:
  UsageRecorder(std::shared_ptr<CloudClient> cloud, UsageSession session, UsageHooks hooks);
  UsageRecorder(const UsageRecorder&) = delete;
  UsageRecorder& operator=(const UsageRecorder&) = delete;

  const UsageSession& session() const { return session_; }
  bool cloud_online() const { return cloud_online_; }
  bool exiting() const { return exiting_; }
  const std::string& client_status() const { return client_status_; }
  std::size_t buffered_client_logs() const { return client_log_buffer_.size(); }
  std::size_t pending_events() const;
  // A writer or upload thread was started and its final event not handled.
  bool threads_running() const { return writer_running_ || flush_running_; }

  // The one entry point for complete events.
  void queue_usage_event(Json event);
  void send_status_heartbeat();
  void report_client_status(const std::string& status);
  void report_scan_action(const ScanActionFigures& figures);
  void report_client_log(const std::string& message, int severity, const std::string& diagnostic_code);
  void flush_client_log_buffer();
  void start_usage_queue_writer();
  void start_usage_flush();
  void set_cloud_online(bool online);

  // The dispatcher's reactions to the threads' final events; false for an
  // event type that is not a usage thread's.
  bool handle_thread_event(const UiEvent& event);

  // Exit path. begin_exit sets `exiting` (false when it was already set, and
  // the exit path then stops). end_session records the end of the session
  // and makes the last upload; a portable copy whose queue
  // was not emptied deletes its per-session queue. Nothing here throws.
  bool begin_exit();
  void end_session(InstallKind install_kind);

  // Shared with the detached threads.
  struct Shared;

 private:
  void sleep_for(std::chrono::milliseconds ms) const;
  void enqueue_now(const Json& event);

  std::shared_ptr<Shared> shared_;
  UsageSession session_;
  UsageHooks hooks_;
  bool cloud_online_ = false;
  bool exiting_ = false;
  bool writer_running_ = false;
  bool flush_running_ = false;
  std::string client_status_ = "idle";
  std::vector<Json> client_log_buffer_;
};

}  // namespace mml::app
