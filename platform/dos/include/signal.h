// What the DOS runtime offers of signals: the type a handler (on DOS, the
// Ctrl-C and Ctrl-Break handler) may store into atomically.
#pragma once

typedef int sig_atomic_t;
