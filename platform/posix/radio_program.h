// The Linux glue of the radio programs: the pieces their routine runs on (the
// POSIX files, the terminal or none, the virtual PC with its serial ports as
// the environment names them), and the stop on SIGINT, SIGTERM and SIGHUP.
#pragma once

#include "platform/curses_kit.h"
#include "platform/file.h"
#include "platform/posix/pc_environment.h"

using RadioRoutine = int (*)(int argc, char** argv, FileSystem& fs, CursesKit* kit);

// Runs `routine` on those pieces and returns its exit status. `sim_factory`
// makes the simulated radio for a port set to "sim:..." (null: none).
int run_radio_program(int argc, char** argv, RadioRoutine routine, SimPeerFactory sim_factory);
