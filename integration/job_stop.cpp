// Stop signals of an integration job (see job_stop.h).
#include "integration/job_stop.h"

#include "engine/stop_check.h"
#include "platform/stop_signals.h"

namespace mml {

bool job_stop_requested() { return platform::stop_requested(); }

std::string job_stopped_text() {
  return std::string("任务已被停止（收到 ") + platform::stop_signal_name() + " 信号），已清理临时文件。";
}

void throw_if_job_stopped() {
  if (job_stop_requested()) throw Stopped(job_stopped_text());
}

}  // namespace mml
