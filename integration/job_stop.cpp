// Stop signals of an integration job (see job_stop.h).
#include "integration/job_stop.h"

#include <csignal>

namespace mml {

namespace {

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "?";
  }
}

}  // namespace

bool job_stop_requested() { return platform::stop_requested(); }

std::string job_stopped_text() {
  return std::string("任务已被停止（收到 ") + signal_name(platform::stop_signal_received()) + " 信号），已清理临时文件。";
}

void throw_if_job_stopped() {
  if (job_stop_requested()) throw SkillJobStopped(job_stopped_text());
}

}  // namespace mml
