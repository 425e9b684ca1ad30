// Preloaded (LD_PRELOAD) into a program under test with MML_TEST_HOLD_AT_EXIT
// set, this library stops the process (SIGSTOP) as it ends: after main has
// returned and the static objects are gone, in the last moments a signal
// could still change how the process ended. A check can then send it a signal
// and let it go on (SIGCONT), at a moment no timing decides.
#include <signal.h>
#include <stdlib.h>

static int hold_at_exit;

__attribute__((constructor)) static void note_hold(void) {
  hold_at_exit = getenv("MML_TEST_HOLD_AT_EXIT") != NULL;
  // The programs this one starts end without holding.
  unsetenv("MML_TEST_HOLD_AT_EXIT");
}

__attribute__((destructor)) static void hold(void) {
  if (hold_at_exit) raise(SIGSTOP);
}
