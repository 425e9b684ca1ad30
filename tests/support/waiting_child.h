// A child process that waits until it is killed, for tests that judge a
// live process by the program it runs: one that runs this program, or one
// that runs sleep instead. Killed and reaped when it goes out of scope.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace mml::testing {

class WaitingChild {
 public:
  explicit WaitingChild(bool run_sleep) : pid_(::fork()) {
    if (pid_ == 0) {
      if (run_sleep) ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
      for (;;) ::pause();
    }
    // Until the exec is done the child still runs this program.
    for (int i = 0; run_sleep && i < 500; ++i) {
      std::error_code ec;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec).filename() == "sleep") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~WaitingChild() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  WaitingChild(const WaitingChild&) = delete;
  WaitingChild& operator=(const WaitingChild&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

}  // namespace mml::testing
