// Registry of restore actions, in static storage so that a signal handler can walk it.
#include "platform/takeover.h"

#include <signal.h>

namespace {

// Slots are written by the main line and read by a signal handler: each slot is
// written whole before the count that makes it visible is raised.
RestoreAction volatile slots[TAKEOVER_SLOTS];
volatile sig_atomic_t used = 0;
volatile sig_atomic_t stop_reason = 0;
volatile sig_atomic_t hurry = 0;

}  // namespace

int takeover_register(RestoreAction action) {
  if (action == nullptr) return 0;
  for (int i = 0; i < used; ++i) {
    if (slots[i] == action) return 1;
  }
  // Reuse a released slot below the top before growing.
  for (int i = 0; i < used; ++i) {
    if (slots[i] == nullptr) {
      slots[i] = action;
      return 1;
    }
  }
  if (used >= TAKEOVER_SLOTS) return 0;
  slots[used] = action;
  used = used + 1;
  return 1;
}

void takeover_release(RestoreAction action) {
  for (int i = 0; i < used; ++i) {
    if (slots[i] == action) slots[i] = nullptr;
  }
  while (used > 0 && slots[used - 1] == nullptr) used = used - 1;
}

void takeover_restore_all() {
  while (used > 0) {
    int top = used - 1;
    RestoreAction action = slots[top];
    // Forget the action before running it, so that a second signal arriving during the
    // action cannot run it twice.
    slots[top] = nullptr;
    used = top;
    if (action != nullptr) action();
  }
}

void takeover_request_stop(int reason) {
  stop_reason = reason;
  if (reason == 0) hurry = 0;
}

int takeover_stop_requested() { return stop_reason; }

void takeover_request_hurry() { hurry = 1; }

int takeover_hurry_requested() { return hurry; }
