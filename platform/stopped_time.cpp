// Stopped time (see stopped_time.h).
#include "platform/stopped_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace mml::platform {

namespace {

constexpr std::chrono::milliseconds kTick{100};
constexpr double kLateSeconds = 0.5;

// The seconds the calling thread has spent ready to run but waiting for a
// processor, from the kernel's scheduler statistics; negative when they
// cannot be read.
double run_queue_seconds(int fd) {
  if (fd < 0) return -1.0;
  char text[128];
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return -1.0;
  text[n] = '\0';
  unsigned long long running_ns = 0;
  unsigned long long waiting_ns = 0;
  if (std::sscanf(text, "%llu %llu", &running_ns, &waiting_ns) != 2) return -1.0;
  return static_cast<double>(waiting_ns) / 1e9;
}

class StopWatcher {
 public:
  using Clock = std::chrono::steady_clock;

  StopWatcher() : last_(Clock::now()) {
    // Detached: it only sleeps and adds, and ends with the process.
    std::thread([this] { watch(); }).detach();
  }

  // A stop is known by the tick after it, but every thread resumes with the
  // process: one that reads the time before that tick would take the stop
  // for work, and a duration it begins then would come out short, even
  // negative, once the tick counts the stop. A tick overdue past the
  // lateness that marks a stop is counted as stopped from the moment it
  // is, as the tick will count it. What was said stays said: a tick late
  // only for a busy machine, told as stopped meanwhile, is kept as stopped,
  // so the figure never goes down.
  double stopped() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const double overdue = std::chrono::duration<double>(Clock::now() - last_ - kTick).count();
    told_ = std::max(told_, stopped_ + (overdue > kLateSeconds ? overdue : 0.0));
    return told_;
  }

 private:
  void watch() {
    // A tick comes late when the process was stopped, but also when the
    // machine is so busy (or this process so low in priority) that the
    // watcher waited its turn for a processor: that wait is the run's own
    // time, and the scheduler tells it apart, as a stopped thread is not
    // waiting to run. Without those figures a late tick counts whole.
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    double queued = run_queue_seconds(fd);
    for (;;) {
      std::this_thread::sleep_for(kTick);
      const double queued_now = run_queue_seconds(fd);
      const std::lock_guard<std::mutex> lock(mutex_);
      const Clock::time_point now = Clock::now();
      double late = std::chrono::duration<double>(now - last_ - kTick).count();
      if (queued >= 0 && queued_now >= queued) late -= queued_now - queued;
      if (late > kLateSeconds) stopped_ += late;
      stopped_ = std::max(stopped_, told_);
      last_ = now;
      queued = queued_now;
    }
  }

  mutable std::mutex mutex_;
  double stopped_ = 0.0;
  mutable double told_ = 0.0;
  Clock::time_point last_;
};

}  // namespace

double stopped_seconds() {
  // Never destroyed: the detached thread reads it to the process's end.
  static StopWatcher* const watcher = new StopWatcher();
  return watcher->stopped();
}

}  // namespace mml::platform
