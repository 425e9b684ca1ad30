// Stopped time: how long this process has been stopped (SIGSTOP or SIGTSTP,
// a debugger's halt) while it ran. A run's figures leave that time out: a
// run held for an hour tells nothing of what its work costs. (A suspended
// machine needs no watch: the steady clock stops with it.)
#pragma once

namespace mml::platform {

// The seconds this process has spent stopped since it first asked, on the
// steady clock's scale; 0 at the first call. A watcher thread ticks every
// tenth of a second from then on, and a tick that comes more than half a
// second late counts the rest as stopped (a loaded machine delays a tick by
// milliseconds, a stop by as long as it lasts). A tick overdue by more than
// that counts as stopped already, so a thread that reads this as the process
// resumes, before the watch has ticked, sees the stop too.
double stopped_seconds();

}  // namespace mml::platform
