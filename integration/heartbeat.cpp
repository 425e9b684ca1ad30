// Status heartbeat. Lock order: tick_mutex_ before status_mutex_; the
// client's own locks are taken inside a tick.
#include "integration/heartbeat.h"

#include "cloud/cloud_client.h"
#include "foundation/crypto.h"
#include "foundation/time_helpers.h"
#include "foundation/version.h"
#include "integration/job_cloud.h"

namespace mml {

void queue_client_status_event(CloudClient& client, const std::string& session_id, const std::string& status) {
  Json event = Json::object();
  event.set("event_type", "client_status");
  event.set("event_id", uuid4_hex());
  event.set("session_id", session_id);
  event.set("app_version", kAppVersion);
  event.set("status", status);
  event.set("reported_at", format_utc8_time(now_epoch_seconds()));
  client.enqueue_usage_event(std::move(event));
}

SkillHeartbeat::SkillHeartbeat(CloudClient* client, std::string session_id, std::chrono::milliseconds interval)
    : client_(client), session_id_(std::move(session_id)), interval_(interval) {}

SkillHeartbeat::~SkillHeartbeat() { stop(); }

void SkillHeartbeat::start(ConversionPhase phase) {
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    status_ = phase;
  }
  send_tick();
  worker_ = std::thread([this] { run(); });
}

void SkillHeartbeat::send_tick() {
  std::lock_guard<std::mutex> tick(tick_mutex_);
  ConversionPhase status;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    // A tick that waited for a running one while stop was requested sends
    // nothing: after stop returns no event may follow.
    if (stop_requested_) return;
    status = status_;
  }
  if (client_ == nullptr) return;
  try {
    queue_client_status_event(*client_, session_id_, conversion_phase_name(status));
    upload_skill_usage_queue(*client_, 10, 50);
  } catch (const std::exception&) {
    // No network or no queue: the job goes on; the event stays queued.
  }
}

void SkillHeartbeat::run() {
  std::unique_lock<std::mutex> lock(status_mutex_);
  for (;;) {
    if (stop_requested_) return;
    if (wake_.wait_for(lock, interval_, [this] { return stop_requested_; })) return;
    lock.unlock();
    send_tick();
    lock.lock();
  }
}

void SkillHeartbeat::on_converter_phase(const PhaseInfo& phase) {
  const ConversionPhase next = phase.phase;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    if (next == status_ || stop_requested_) return;
    status_ = next;
  }
  send_tick();
}

void SkillHeartbeat::stop() {
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    if (stop_requested_) return;
    stop_requested_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

}  // namespace mml
