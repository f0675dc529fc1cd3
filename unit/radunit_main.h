// radunit: the unit register's command line. Adds units, lists them, shows a
// unit's history, compares and saves the images it held, writes one back into
// the radio, takes radfleet's logs in, checks the register and delivers its spool.
#pragma once

#include "platform/file.h"

// Exit statuses.
constexpr int RADUNIT_OK = 0;        // done; `check`: the register is whole; `diff`: no difference
constexpr int RADUNIT_FAILED = 1;    // refused or failed (the reason is on standard error);
                                     // `check`: a problem found; `diff`: they differ
constexpr int RADUNIT_USAGE = 2;     // the command line was not understood
constexpr int RADUNIT_REGISTER = 3;  // the register cannot be opened or written

// How `radunit restore` writes an image back into the radio: radwrite's whole
// routine with `argv` (radwrite, `--restore FILE`, `--unit TAG` and the
// register's options) on the serial port, as the program's main sets it up.
// Returns radwrite's exit status.
using RadioRestore = int (*)(int argc, char** argv);

// The whole program, as `radunit --help` describes it; files and output
// through `fs`, `restore` for `radunit restore` (null: refused).
int radunit_main(int argc, char** argv, FileSystem& fs, RadioRestore restore);
