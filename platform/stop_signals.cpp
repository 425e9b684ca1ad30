// Stop signals over sigaction(2) (see stop_signals.h).
#include "platform/stop_signals.h"

namespace mml::platform {

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

// Async-signal-safe: only the flag is written.
extern "C" void note_stop_signal(int signal_number) { g_stop_signal = signal_number; }

constexpr int kSignals[4] = {SIGTERM, SIGINT, SIGHUP, SIGXFSZ};

}  // namespace

StopSignals::StopSignals() : former_{} {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // Restarted calls: a read or write in progress finishes as it would have,
  // and the work looks at the flag at its next check.
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 4; ++i) {
    action.sa_handler = kSignals[i] == SIGXFSZ ? SIG_IGN : note_stop_signal;
    sigaction(kSignals[i], &action, &former_[i]);
  }
}

StopSignals::~StopSignals() {
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &former_[i], nullptr);
}

int stop_signal_received() { return g_stop_signal; }

const char* stop_signal_name() {
  switch (stop_signal_received()) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "?";
  }
}

}  // namespace mml::platform
