// The process's stopped time, in a child process: a stop by SIGSTOP counts
// whole, once the watch that measures it runs.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "platform/stopped_time.h"

namespace {

using std::chrono::duration;
using std::chrono::milliseconds;

// A child that starts the watch, says so on `ready`, lives `seconds` more (and
// a few ticks) and writes its stopped seconds on `out`.
pid_t watching_child(int ready, int out, double seconds) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  mml::platform::stopped_seconds();
  const char go = 'r';
  if (::write(ready, &go, 1) != 1) ::_exit(2);
  std::this_thread::sleep_for(duration<double>(seconds));
  // A sleep that ended during a stop returns as the stop ends, before the
  // watch has had its next tick to count it.
  std::this_thread::sleep_for(milliseconds(400));
  const double stopped = mml::platform::stopped_seconds();
  ::_exit(::write(out, &stopped, sizeof stopped) == sizeof stopped ? 0 : 3);
}

double read_stopped(int ready, int out, pid_t child, const std::function<void()>& while_it_runs) {
  char go = 0;
  EXPECT_EQ(::read(ready, &go, 1), 1);
  while_it_runs();
  double stopped = -1.0;
  EXPECT_EQ(::read(out, &stopped, sizeof stopped), static_cast<ssize_t>(sizeof stopped));
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return stopped;
}

struct Pipes {
  int ready[2] = {-1, -1};
  int out[2] = {-1, -1};
  Pipes() {
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(out), 0);
  }
  ~Pipes() {
    for (const int fd : {ready[0], ready[1], out[0], out[1]}) ::close(fd);
  }
};

TEST(StoppedTimeTest, AStopCountsAsStopped) {
  Pipes pipes;
  const pid_t child = watching_child(pipes.ready[1], pipes.out[1], 0.5);
  ASSERT_GE(child, 0);
  const double stopped = read_stopped(pipes.ready[0], pipes.out[0], child, [child] {
    std::this_thread::sleep_for(milliseconds(200));
    ::kill(child, SIGSTOP);
    std::this_thread::sleep_for(milliseconds(1500));
    ::kill(child, SIGCONT);
  });
  EXPECT_GT(stopped, 1.0);
  EXPECT_LT(stopped, 3.0);
}

}  // namespace
