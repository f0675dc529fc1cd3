// The Linux glue of the radio programs: the pieces their routine runs on (the
// POSIX files, the terminal or none, the virtual PC with its serial ports as
// the environment names them), and the stop on SIGINT, SIGTERM and SIGHUP.
#pragma once

#include "platform/curses_kit.h"
#include "platform/file.h"
#include "platform/vpc/pc_environment.h"

using RadioRoutine = int (*)(int argc, char** argv, FileSystem& fs, CursesKit* kit);

// Runs `routine` on those pieces, with `fs` as its files, and returns its exit
// status. A port set to "sim:..." gets the simulated radio that `radios` makes
// (with none, null, it is not installed).
int run_radio_program(int argc, char** argv, RadioRoutine routine, FileSystem& fs,
                      SimPeerFactory* radios);
