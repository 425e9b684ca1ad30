// Stop signals of an integration job (see job_stop.h).
#include "integration/job_stop.h"

#include <csignal>

namespace mml {

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

// Async-signal-safe: only the flag is written.
extern "C" void note_stop_signal(int signal_number) { g_stop_signal = signal_number; }

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "?";
  }
}

constexpr int kStopSignals[3] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

JobStopSignals::JobStopSignals() : former_{} {
  g_stop_signal = 0;
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  // Restarted calls: a read or write in progress finishes as it would have,
  // and the job looks at the flag at its next check.
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &action, &former_[i]);
}

JobStopSignals::~JobStopSignals() {
  for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &former_[i], nullptr);
}

bool job_stop_requested() { return g_stop_signal != 0; }

std::string job_stopped_text() {
  return std::string("任务已被停止（收到 ") + signal_name(g_stop_signal) + " 信号），已清理临时文件。";
}

void throw_if_job_stopped() {
  if (job_stop_requested()) throw SkillJobStopped(job_stopped_text());
}

}  // namespace mml
