// The stop signals once handled, in a child process so that the test's own
// keep their default actions.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/stop_signals.h"

namespace {

// Later signals, of another kind or the same, neither end the process nor
// change which stop it reports: the first names the stop. A closed pipe
// (SIGPIPE) is a stop like the others.
TEST(StopSignalsTest, TheFirstSignalNamesTheStopAndNoLaterOneEndsTheProcess) {
  for (const int first : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      mml::platform::handle_stop_signals();
      mml::platform::handle_stop_signals();  // again: changes nothing
      std::raise(first);
      for (const int later : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        if (later != first) std::raise(later);
      }
      ::_exit(mml::platform::stop_signal_received());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), first);
  }
}

}  // namespace

namespace {

// The window lets a write to a closed pipe fail instead of ending, yet a
// program it starts must not inherit that: an ignored SIGPIPE would survive
// exec, a handler does not. The shell started here ends by the signal itself.
TEST(StopSignalsTest, AClosedPipeEndsNoneOfTheWindowButReachesWhatItStarts) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    mml::platform::ignore_closed_pipes();
    std::raise(SIGPIPE);
    ::execl("/bin/sh", "sh", "-c", "kill -PIPE $$; exit 0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

}  // namespace
