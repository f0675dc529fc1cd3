// Signal handlers and exit hook that run the restore actions of platform/takeover.h.
#include "platform/posix/posix_takeover.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/takeover.h"

namespace {

bool installed = false;
volatile sig_atomic_t graceful = 0;
volatile sig_atomic_t hung_up = 0;

// The time a program has after a second stop signal to send its last command and
// give the port back.
constexpr unsigned HURRY_SECONDS = 1;

// Runs only async-signal-safe code: the restore actions are written to that rule, and
// _exit ends the process without running atexit handlers or flushing stdio.
[[noreturn]] void end_now(int signal_number) {
  takeover_restore_all();
  int first = takeover_stop_requested();
  _exit(128 + (first != 0 ? first : signal_number));
}

void on_signal(int signal_number) {
  if (graceful != 0) {
    if (signal_number == SIGHUP) {
      if (hung_up != 0) return;
      hung_up = 1;
    }
    if (takeover_stop_requested() == 0) {
      takeover_request_stop(signal_number);
      return;
    }
    if (takeover_hurry_requested() == 0) {
      takeover_request_hurry();
      alarm(HURRY_SECONDS);
      return;
    }
  }
  end_now(signal_number);
}

// The second stop's time has run out.
void on_alarm(int signal_number) {
  if (takeover_hurry_requested() != 0) end_now(signal_number);
}

// The stop signals and the alarm: while one of them is handled the others wait.
void add_stop_signals(sigset_t* set) {
  sigemptyset(set);
  const int stops[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM};
  for (int signal_number : stops) sigaddset(set, signal_number);
}

void at_exit() {
  // A stop now would end the process from its handler with the action running
  // here half done (already forgotten, so that nothing would finish it): it
  // waits until every action has run.
  sigset_t stops, before;
  add_stop_signals(&stops);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  takeover_restore_all();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

void takeover_install_signal_handlers() {
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = on_signal;
  // While one of them is being handled the others wait, so the restore actions never
  // run nested.
  add_stop_signals(&action.sa_mask);
  struct sigaction alarm_action = action;
  alarm_action.sa_handler = on_alarm;
  sigaction(SIGALRM, &alarm_action, nullptr);
  const int handled[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  for (int signal_number : handled) {
    struct sigaction old {};
    sigaction(signal_number, nullptr, &old);
    // A signal that the shell told us to ignore (nohup, background jobs) stays ignored,
    // and one the program already handles itself (radfleet's stop, which lets its
    // running units finish) stays its own.
    if (old.sa_handler != SIG_DFL) continue;
    sigaction(signal_number, &action, nullptr);
  }
  atexit(at_exit);
}

void takeover_set_graceful_stop(int on) { graceful = on; }

int standard_streams_are_terminal() {
  return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) ? 1 : 0;
}
