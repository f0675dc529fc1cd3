// The one place where whatever a program has taken over (the terminal, a serial port)
// is given back, whichever way the program ends: normal return, exit, or a signal.
// Each piece that takes something over registers a restore action and releases it
// once it has given the thing back itself.
#pragma once

// A restore action. It must be safe to run from a signal handler: on POSIX only
// async-signal-safe calls (write, tcsetattr, ...), no allocation, no stdio, no locks.
using RestoreAction = void (*)();

// Most actions that can be registered at once.
constexpr int TAKEOVER_SLOTS = 8;

// Registers action. Returns 1, or 0 when all slots are in use (nothing registered).
int takeover_register(RestoreAction action);
// Forgets action without running it (its owner has given back the thing normally).
void takeover_release(RestoreAction action);
// Runs every registered action once, the most recent first, and forgets them.
// Safe to call from a signal handler and more than once.
void takeover_restore_all();

// A stop the user asked for while a program works (on Linux: SIGINT, SIGQUIT,
// SIGTERM or SIGHUP during a radio link): the number of the signal, or 0. Once it
// is set, every wait and receive of the serial services ends at once, so the
// program tells the radio to leave programming mode, gives back what it has taken
// over and ends. Setting it is async-signal-safe.
void takeover_request_stop(int reason);
int takeover_stop_requested();
// A second stop while the first is being carried out: the user is in a hurry.
// The program still sends its last command and gives the port back, but waits
// for nothing else (such as the line falling quiet). Cleared by
// takeover_request_stop(0). Async-signal-safe.
void takeover_request_hurry();
int takeover_hurry_requested();
