// Stopped time (see stopped_time.h).
#include "platform/stopped_time.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace mml::platform {

namespace {

constexpr std::chrono::milliseconds kTick{100};
constexpr double kLateSeconds = 0.5;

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
    Clock::time_point last = Clock::now();
    for (;;) {
      std::this_thread::sleep_for(kTick);
      const Clock::time_point now = Clock::now();
      const double late = std::chrono::duration<double>(now - last - kTick).count();
      if (late > kLateSeconds) stopped_.fetch_add(late, std::memory_order_relaxed);
      last = now;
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
