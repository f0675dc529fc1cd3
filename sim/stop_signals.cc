// SIGINT and SIGTERM for radsim's faces.
#include "sim/stop_signals.h"

#include <string.h>

namespace {

// Keeps the number of the latest stop signal in one process-wide flag, written by the handler and
// read by received(); the constructor clears it while both signals are blocked.
volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int signal_number) { stop_signal = signal_number; }

}  // namespace

StopSignals::StopSignals() {
  sigset_t stop_set;
  sigemptyset(&stop_set);
  sigaddset(&stop_set, SIGINT);
  sigaddset(&stop_set, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop_set, &old_mask_);
  wait_mask_ = old_mask_;
  sigdelset(&wait_mask_, SIGINT);
  sigdelset(&wait_mask_, SIGTERM);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  stop_signal = 0;
  sigaction(SIGINT, &action, &old_int_);
  sigaction(SIGTERM, &action, &old_term_);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
  // Restored last, so a stop still pending meets the old disposition, not on_stop_signal.
  sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

int StopSignals::received() const { return stop_signal; }
