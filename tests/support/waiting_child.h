// A child process that waits until it is killed, for tests that judge a
// live process by the program it runs: one that runs this program, one that
// runs sleep instead, or one that runs a given command line. Killed and
// reaped when it goes out of scope.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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
  // Runs command (its program looked up in PATH), ready once the child runs
  // that program instead of this one. Its standard input is a pipe that this
  // object holds open: a command that reads it (the shell's "read") waits
  // until it is killed, or ends by itself once the test process is gone.
  explicit WaitingChild(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::dup2(fds[0], 0);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[0]);
    input_ = fds[1];
    std::error_code ec;
    const auto ours = std::filesystem::read_symlink("/proc/self/exe", ec);
    for (int i = 0; pid_ > 0 && i < 500; ++i) {
      if (std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec) != ours) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~WaitingChild() {
    if (input_ >= 0) ::close(input_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  WaitingChild(const WaitingChild&) = delete;
  WaitingChild& operator=(const WaitingChild&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// A command that stands for a channel job of a copy of the program under
// another file name: a shell whose command line carries the job's options.
inline std::vector<std::string> channel_job_command() {
  return {"sh", "-c", "read line", "tabrix-copy", "--integration-request", "r.json", "--integration-response",
          "a.json"};
}

// A run that holds an exclusive flock on file until it is killed, started
// through the dynamic loader as a program may be: its executable is the
// loader, its program only an argument. One process takes the lock and
// keeps it: a helper that took it for a shell (flock(1)) would still share
// it for a moment after the run is killed, so killing it lets it go at once.
inline std::vector<std::string> loader_run_holding(const std::filesystem::path& file) {
  return {"/lib64/ld-linux-x86-64.so.2", "/usr/bin/python3", "-c",
          "import fcntl, sys; f = open(sys.argv[1]); fcntl.flock(f, fcntl.LOCK_EX); sys.stdin.read()", file.string()};
}

// Whether someone holds a lock on file, waiting up to five seconds for the
// file and the lock.
inline bool lock_taken_on(const std::filesystem::path& file) {
  for (int i = 0; i < 500; ++i) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool taken = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    if (fd >= 0) ::close(fd);
    if (taken) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace mml::testing
