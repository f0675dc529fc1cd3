// Gives back whatever the program has taken over (platform/takeover.h) when it ends by
// SIGINT, SIGQUIT, SIGTERM or SIGHUP, or through exit() without giving it back itself.
#pragma once

// Installs the handlers and the exit hook; later calls do nothing. A program calls it in
// main() before it takes anything over. On one of the four signals the handler runs
// takeover_restore_all() (async-signal-safe actions only) and ends the process with
// status 128 + the signal number. A signal that is ignored, or that the program
// already handles with a handler of its own, is left as it is: the program then gives
// back what it took over as it ends.
void takeover_install_signal_handlers();

// For a program that must end its work in order (the radio programs: "G9" to the
// radio, the port given back): the first stop signal only requests a stop
// (takeover_request_stop) and interrupts the current wait; a second one requests
// haste (takeover_request_hurry) and gives the program one second more; a third
// one, or that second running out, runs the restore actions and ends the process
// with 128 + the first signal. A hang-up counts once however often it comes: a
// closed terminal sends SIGHUP to the program and again to its process group.
void takeover_set_graceful_stop(int on);

// 1 when standard input and standard output are both terminals: the message boxes can
// then be drawn on a screen; otherwise they go to standard error as lines.
int standard_streams_are_terminal();
