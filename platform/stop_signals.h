// A request from outside to stop: SIGTERM, SIGINT or SIGHUP noted in a flag
// instead of ending the process, so the work can end itself and clean up.
//
// The flag is process-wide and only ever set: long waits look at it (an
// HTTP transfer fails, a lock wait gives up) as does the work between its
// steps. Without a StopSignals object alive the signals keep their default
// actions and the flag stays clear.
#pragma once

#include <csignal>

namespace mml::platform {

// While it lives, the stop signals only set the flag, and SIGXFSZ is
// ignored: a file-size limit then fails the write with EFBIG, which the
// writer reports like a full disk, instead of killing the process mid-job.
// The former actions come back when it ends. Objects may nest; none clears
// a stop that already arrived.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction former_[4];
};

// The stop signal that arrived; 0 when none did.
int stop_signal_received();

inline bool stop_requested() { return stop_signal_received() != 0; }

// "SIGTERM", "SIGINT" or "SIGHUP" for the signal that arrived; "?" when none did.
const char* stop_signal_name();

}  // namespace mml::platform
