// Stop signals over sigaction(2) (see stop_signals.h).
#include "platform/stop_signals.h"

namespace mml::platform {

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

// Async-signal-safe: only the flag is written. The first signal stands, so
// the stop a job reports names the signal that stopped it, whatever arrives
// later; the handler runs with the stop signals blocked, so none interrupts it.
extern "C" void note_stop_signal(int signal_number) {
  if (g_stop_signal == 0) g_stop_signal = signal_number;
}

// SIGPIPE is a stop too: a reader of the tool's output that goes away (a
// "| head") would otherwise kill it mid-run, its staging left behind.
constexpr int kSignals[5] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ};

// Does nothing: the failed write then says EPIPE. A handler rather than
// SIG_IGN, because an ignored signal stays ignored in every program this one
// starts (the installer), while a handler falls back to the default at exec.
extern "C" void let_write_fail(int) {}

}  // namespace

void handle_stop_signals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kSignals) sigaddset(&action.sa_mask, signal_number);
  // Restarted calls: a read or write in progress finishes as it would have,
  // and the work looks at the flag at its next check.
  action.sa_flags = SA_RESTART;
  for (const int signal_number : kSignals) {
    action.sa_handler = signal_number == SIGXFSZ ? SIG_IGN : note_stop_signal;
    sigaction(signal_number, &action, nullptr);
  }
}

void ignore_closed_pipes() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = let_write_fail;
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
}

int stop_signal_received() { return g_stop_signal; }

const char* stop_signal_name() {
  switch (stop_signal_received()) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return "?";
  }
}

}  // namespace mml::platform
