// Preloaded (LD_PRELOAD) into a program under test with
// MML_TEST_HOLD_AT_RENAME set to a text, this library stops the process
// (SIGSTOP) just before the first rename whose source path holds that text.
// A check can then kill it (SIGKILL) at that step of its work, at a moment
// no timing decides.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

static char* hold_text;
static int held;

__attribute__((constructor)) static void note_hold(void) {
  const char* text = getenv("MML_TEST_HOLD_AT_RENAME");
  if (text != NULL && text[0] != '\0') hold_text = strdup(text);
  // The programs this one starts rename without holding.
  unsetenv("MML_TEST_HOLD_AT_RENAME");
}

int rename(const char* from, const char* to) {
  static int (*real_rename)(const char*, const char*);
  if (real_rename == NULL) real_rename = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  if (hold_text != NULL && strstr(from, hold_text) != NULL && !__atomic_exchange_n(&held, 1, __ATOMIC_SEQ_CST)) {
    raise(SIGSTOP);
  }
  return real_rename(from, to);
}
