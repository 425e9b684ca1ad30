// The status heartbeat of a parse job: a client-status usage event at the
// start, on every phase change and every 10 seconds, each followed by an
// upload attempt, on a thread of its own so that a long conversion step does
// not hold it up. Its failures never disturb the job.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "engine/records.h"

namespace mml {

class CloudClient;

// Queues {"event_type": "client_status", "event_id", "session_id",
// "app_version", "status", "reported_at"}; exceptions reach the caller.
void queue_client_status_event(CloudClient& client, const std::string& session_id, const std::string& status);

class SkillHeartbeat {
 public:
  SkillHeartbeat(CloudClient* client, std::string session_id,
                 std::chrono::milliseconds interval = std::chrono::seconds(10));
  ~SkillHeartbeat();
  SkillHeartbeat(const SkillHeartbeat&) = delete;
  SkillHeartbeat& operator=(const SkillHeartbeat&) = delete;

  // Sends one tick at once on the caller's thread, then starts the timer.
  void start(ConversionPhase phase);
  // Queues one event with the current status and uploads; never throws.
  void send_tick();
  // The converter's phase callback; a change of phase sends a tick at once.
  void on_converter_phase(const PhaseInfo& phase);
  // Idempotent; returns once the timer thread has ended. No tick follows.
  void stop();

 private:
  void run();

  CloudClient* client_;
  std::string session_id_;
  std::chrono::milliseconds interval_;
  ConversionPhase status_ = ConversionPhase::parsing;
  std::mutex status_mutex_;
  std::mutex tick_mutex_;
  std::condition_variable wake_;
  bool stop_requested_ = false;
  std::thread worker_;
};

}  // namespace mml
