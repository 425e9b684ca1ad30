// A request from outside to stop: SIGTERM, SIGINT or SIGHUP noted in a flag
// instead of ending the process, so the work can end itself and clean up;
// so is SIGPIPE, a write to a pipe whose reader has gone, which then fails
// with EPIPE.
//
// The flag is process-wide and only ever set: long waits look at it (an
// HTTP transfer fails, a lock wait gives up) as does the work between its
// steps. Until handle_stop_signals is called the signals keep their default
// actions and the flag stays clear.
#pragma once

#include <csignal>

namespace mml::platform {

// From now until the process ends, the stop signals only set the flag, and
// SIGXFSZ is ignored: a file-size limit then fails the write with EFBIG,
// which the writer reports like a full disk, instead of killing the process
// mid-job. Never undone: once a job's answer or output is written, a signal
// that arrives while the process ends only sets a flag nobody reads, and the
// exit code stays that of the answer. Calling it again changes nothing; it
// never clears a stop that already arrived.
void handle_stop_signals();

// From now on a write to a pipe whose reader has gone fails with EPIPE and
// nothing else happens: for a process whose work never writes to a pipe of
// its caller (the window), which must not end because a terminal's reader
// went away.
void ignore_closed_pipes();

// The first stop signal that arrived; 0 when none did.
int stop_signal_received();

inline bool stop_requested() { return stop_signal_received() != 0; }

// "SIGTERM", "SIGINT", "SIGHUP" or "SIGPIPE" for that signal; "?" when none
// arrived.
const char* stop_signal_name();

}  // namespace mml::platform
