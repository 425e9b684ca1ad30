// Usage events of the GUI: pending queue, writer and upload threads, online
// flag, client-log batching and the session end.
#include "app/usage/usage_recorder.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "app/update/install_kind.h"
#include "app/usage/usage_upload_passes.h"
#include "cloud/cloud_client.h"
#include "foundation/crypto.h"
#include "foundation/file_errors.h"

namespace mml::app {

struct UsageRecorder::Shared {
  std::shared_ptr<CloudClient> cloud;
  std::function<void(UiEventPost)> post;
  std::function<void(std::chrono::milliseconds)> sleep;

  std::mutex pending_mutex;
  std::deque<Json> pending;  // guarded by pending_mutex

  // Held by the writer around each enqueue. The exit path takes it once and
  // closes it, so no writer stores an event after the exit path has drained
  // the pending queue (a portable copy then deletes a complete queue).
  std::mutex writer_gate;
  bool closed = false;  // guarded by writer_gate
};

namespace {

constexpr int kUploadTimeoutSeconds = 10;
constexpr int kUploadBatchSize = 50;
constexpr std::chrono::milliseconds kPassPause{600};
constexpr std::chrono::milliseconds kDeletePause{50};
constexpr std::size_t kClientLogBatchOnline = 5;
constexpr std::size_t kClientLogBatchOffline = 20;

void post(const std::shared_ptr<UsageRecorder::Shared>& shared, UiEventPost event) {
  if (shared->post) shared->post(std::move(event));
}

// One event at a time from the front of the pending queue into the cloud
// client's queue; the front leaves the pending queue only once stored.
void usage_queue_worker(std::shared_ptr<UsageRecorder::Shared> shared) {
  for (;;) {
    std::unique_lock<std::mutex> gate(shared->writer_gate);
    if (shared->closed) break;
    Json front;
    {
      std::lock_guard<std::mutex> lock(shared->pending_mutex);
      if (shared->pending.empty()) break;
      front = shared->pending.front();
    }
    try {
      shared->cloud->enqueue_usage_event(front);
    } catch (const std::exception& e) {
      gate.unlock();
      post(shared, UiEventPost::of<UiEventType::UsageQueueError>(error_text(e)));
      return;
    }
    std::lock_guard<std::mutex> lock(shared->pending_mutex);
    if (!shared->pending.empty()) shared->pending.pop_front();
  }
  post(shared, UiEventPost::of<UiEventType::UsageQueueDone>({}));
}

std::function<Json()> upload_once(const std::shared_ptr<CloudClient>& cloud) {
  return [cloud] { return cloud->upload_usage_queue(kUploadTimeoutSeconds, kUploadBatchSize); };
}

void usage_flush_worker(std::shared_ptr<UsageRecorder::Shared> shared) {
  try {
    const UploadPassesResult r = run_upload_passes(upload_once(shared->cloud), [&] { shared->sleep(kPassPause); });
    post(shared, UiEventPost::of<UiEventType::UsageFlushDone>(UsageFlushResult{r.total_uploaded, r.last_pending}));
  } catch (const std::exception& e) {
    post(shared, UiEventPost::of<UiEventType::UsageFlushError>(error_text(e)));
  }
}

// The per-session queues share one parent folder; the last session to go
// takes it along, so a portable run leaves no folder of its own behind.
void remove_empty_session_parent(CloudClient& cloud) {
  if (!cloud.portable_queue) return;
  try {
    std::error_code ec;
    std::filesystem::remove(cloud.usage_queue_root().parent_path(), ec);  // only when empty
  } catch (const std::exception&) {
    // Only the tidy-up of an empty folder: one left behind loses nothing.
  }
}

// A thread that cannot start leaves its flag clear, so the next occasion
// (an event, a log batch, going online) tries again; queued events wait.
void start_detached(bool& running, void (*body)(std::shared_ptr<UsageRecorder::Shared>),
                    const std::shared_ptr<UsageRecorder::Shared>& shared) {
  running = true;
  try {
    std::thread(body, shared).detach();
  } catch (const std::system_error&) {
    running = false;
  }
}

}  // namespace

UsageRecorder::UsageRecorder(std::shared_ptr<CloudClient> cloud, UsageSession session, UsageHooks hooks)
    : shared_(std::make_shared<Shared>()), session_(std::move(session)), hooks_(std::move(hooks)) {
  if (!hooks_.sleep) hooks_.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  shared_->cloud = std::move(cloud);
  shared_->post = hooks_.post;
  shared_->sleep = hooks_.sleep;
}

std::size_t UsageRecorder::pending_events() const {
  std::lock_guard<std::mutex> lock(shared_->pending_mutex);
  return shared_->pending.size();
}

void UsageRecorder::sleep_for(std::chrono::milliseconds ms) const { hooks_.sleep(ms); }

void UsageRecorder::enqueue_now(const Json& event) { shared_->cloud->enqueue_usage_event(event); }

void UsageRecorder::queue_usage_event(Json event) {
  if (exiting_) {
    try {
      enqueue_now(event);
    } catch (const std::exception& e) {
      // The exit path goes on without this event.
      if (hooks_.append_log) hooks_.append_log("[云端] 事件本地缓存失败：" + error_text(e));
    }
    return;
  }
  // The id is fixed before the event is shared, so every copy of it that
  // reaches the queue is the same file.
  event.set_default("event_id", uuid4_hex());
  {
    std::lock_guard<std::mutex> lock(shared_->pending_mutex);
    shared_->pending.push_back(std::move(event));
  }
  start_usage_queue_writer();
}

void UsageRecorder::start_usage_queue_writer() {
  if (exiting_ || writer_running_ || pending_events() == 0) return;
  start_detached(writer_running_, usage_queue_worker, shared_);
}

void UsageRecorder::start_usage_flush() {
  if (flush_running_) return;
  start_detached(flush_running_, usage_flush_worker, shared_);
}

void UsageRecorder::send_status_heartbeat() {
  if (exiting_ || !cloud_online_) return;
  queue_usage_event(client_status_event(session_, client_status_));
}

void UsageRecorder::report_client_status(const std::string& status) {
  if (status == client_status_) return;
  client_status_ = status;
  if (cloud_online_ && !exiting_) queue_usage_event(client_status_event(session_, client_status_));
}

void UsageRecorder::report_scan_action(const ScanActionFigures& figures) {
  queue_usage_event(scan_action_event(session_, figures));
}

void UsageRecorder::report_client_log(const std::string& message, int severity, const std::string& diagnostic_code) {
  client_log_buffer_.push_back(client_log_event(session_, message, severity, diagnostic_code));
  const std::size_t batch = cloud_online_ ? kClientLogBatchOnline : kClientLogBatchOffline;
  if (client_log_buffer_.size() >= batch) flush_client_log_buffer();
}

void UsageRecorder::flush_client_log_buffer() {
  if (client_log_buffer_.empty()) return;
  std::vector<Json> batch;
  batch.swap(client_log_buffer_);
  if (exiting_) {
    for (const auto& event : batch) {
      try {
        enqueue_now(event);
      } catch (const std::exception& e) {
        // The whole batch stays, ids unchanged, so a later try stores each once.
        client_log_buffer_.insert(client_log_buffer_.begin(), batch.begin(), batch.end());
        if (hooks_.append_log) hooks_.append_log("[云端] 日志本地缓存失败：" + error_text(e));
        return;
      }
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(shared_->pending_mutex);
    for (auto& event : batch) shared_->pending.push_back(std::move(event));
  }
  start_usage_queue_writer();
}

void UsageRecorder::set_cloud_online(bool online) {
  if (!online) {
    if (!cloud_online_) return;
    cloud_online_ = false;
    flush_client_log_buffer();
    return;
  }
  const bool was_online = cloud_online_;
  cloud_online_ = true;
  flush_client_log_buffer();
  if (was_online) return;
  start_usage_flush();
  if (hooks_.post_log) hooks_.post_log("[云端] 已恢复联网，离线期间的本地日志正在上传云服务器。", 0, "");
}

bool UsageRecorder::handle_thread_event(const UiEvent& event) {
  if (event.type == UiEventType::UsageQueueDone || event.type == UiEventType::UsageQueueError) {
    writer_running_ = false;
    if (event.type == UiEventType::UsageQueueError) {
      if (hooks_.append_log) {
        hooks_.append_log("[云端] 事件本地缓存失败：" + ui_event_payload<UiEventType::UsageQueueError>(event));
      }
      return true;
    }
    if (exiting_) return true;
    if (pending_events() > 0) {
      start_usage_queue_writer();
    } else if (cloud_online_) {
      start_usage_flush();
    }
    return true;
  }
  if (event.type == UiEventType::UsageFlushDone || event.type == UiEventType::UsageFlushError) {
    flush_running_ = false;
    set_cloud_online(event.type == UiEventType::UsageFlushDone);
    return true;
  }
  return false;
}

bool UsageRecorder::begin_exit() {
  if (exiting_) return false;
  exiting_ = true;
  return true;
}

void UsageRecorder::end_session(InstallKind install_kind) {
  exiting_ = true;  // from here on every event is stored at once
  // Events still waiting for a writer are stored first, in order: the
  // process ends soon after this and no writer would store them then.
  std::deque<Json> left;
  {
    std::lock_guard<std::mutex> gate(shared_->writer_gate);
    shared_->closed = true;
    std::lock_guard<std::mutex> lock(shared_->pending_mutex);
    left.swap(shared_->pending);
  }
  for (const auto& event : left) {
    try {
      enqueue_now(event);
    } catch (const std::exception&) {
      // Lost like any event whose enqueue fails at exit.
    }
  }

  bool queue_emptied = false;
  try {
    enqueue_now(app_session_event(session_));
    enqueue_now(client_status_event(session_, "exited"));
    client_status_ = "exited";
    flush_client_log_buffer();
    if (cloud_online_) {
      const UploadPassesResult r =
          run_upload_passes(upload_once(shared_->cloud), [this] { sleep_for(kPassPause); });
      queue_emptied = r.last_pending == 0;
    }
  } catch (const std::exception&) {
    // Queue and upload failures never stop the exit.
  }

  if (install_kind != InstallKind::portable || queue_emptied) return;
  // A portable copy leaves no usage queue behind in the temporary folder.
  client_log_buffer_.clear();
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      if (shared_->cloud->secure_delete_usage_queue()) {
        remove_empty_session_parent(*shared_->cloud);
        return;
      }
    } catch (const std::exception&) {
      std::fputs("Tabrix: ephemeral usage queue secure deletion raised an exception.\n", stderr);
      return;
    }
    sleep_for(kDeletePause);
  }
  std::fputs("Tabrix: ephemeral usage queue secure deletion failed.\n", stderr);
}

}  // namespace mml::app
