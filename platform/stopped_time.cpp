// Stopped time (see stopped_time.h).
#include "platform/stopped_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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
  StopWatcher() {
    // Detached: it only sleeps and adds, and ends with the process.
    std::thread([this] { watch(); }).detach();
  }
  double stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  void watch() {
    using Clock = std::chrono::steady_clock;
    // A tick comes late when the process was stopped, but also when the
    // machine is so busy (or this process so low in priority) that the
    // watcher waited its turn for a processor: that wait is the run's own
    // time, and the scheduler tells it apart, as a stopped thread is not
    // waiting to run. Without those figures a late tick counts whole.
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    double queued = run_queue_seconds(fd);
    Clock::time_point last = Clock::now();
    for (;;) {
      std::this_thread::sleep_for(kTick);
      const Clock::time_point now = Clock::now();
      const double queued_now = run_queue_seconds(fd);
      double late = std::chrono::duration<double>(now - last - kTick).count();
      if (queued >= 0 && queued_now >= queued) late -= queued_now - queued;
      if (late > kLateSeconds) stopped_.fetch_add(late, std::memory_order_relaxed);
      last = now;
      queued = queued_now;
    }
  }

  std::atomic<double> stopped_{0.0};
};

}  // namespace

double stopped_seconds() {
  // Never destroyed: the detached thread reads it to the process's end.
  static StopWatcher* const watcher = new StopWatcher();
  return watcher->stopped();
}

}  // namespace mml::platform
