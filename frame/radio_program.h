// The Linux glue of the radio programs: the pieces their routine runs on (the
// POSIX files, the terminal or none, the virtual PC with its serial ports as
// the environment names them), and the stop on SIGINT, SIGTERM and SIGHUP.
#pragma once

#include "frame/command_line.h"
#include "frame/run_observer.h"
#include "platform/curses_kit.h"
#include "platform/file.h"
#include "platform/vpc/pc_environment.h"

using RadioRoutine = int (*)(int argc, char** argv, FileSystem& fs, CursesKit* kit);

// Runs `routine` on those pieces, with `fs` as its files, and returns its exit
// status. A port set to "sim:..." gets the simulated radio that `radios` makes
// (with none, null, it is not installed). The device that --port names on the
// command line (read with the program's `options`, `count` of them) is COM1's
// for the run, over RADIO_COM1.
int run_radio_program(int argc, char** argv, RadioRoutine routine, FileSystem& fs,
                      SimPeerFactory* radios, const OptionSpec* options, uint8_t count);

// The same for a routine that tells `observer` of its run (a registered run).
using ObservedRoutine = int (*)(int argc, char** argv, FileSystem& fs, CursesKit* kit,
                                RunObserver* observer);
int run_observed_radio_program(int argc, char** argv, ObservedRoutine routine,
                               RunObserver* observer, FileSystem& fs, SimPeerFactory* radios,
                               const OptionSpec* options, uint8_t count);
