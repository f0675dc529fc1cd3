// The radsim program's routine: the simulated radio on a pseudo-terminal (or, with
// --tcp, on a TCP port: sim/tcp_face.h), in real time.
#pragma once

#include <stdint.h>
#include <termios.h>

#include "platform/file.h"
#include "sim/line_receiver.h"

// Serves radio sessions until SIGINT or SIGTERM (or the hangup fault). The first line
// on standard output is the path of the terminal that the radio programs open.
// Returns the exit status: 0 after a stop, 1 on a failure to start or to save the
// memory at the end, 2 for bad options.
int radsim_main(int argc, char** argv, FileSystem& fs);

// The speed and framing a terminal's settings describe (a speed the table does not
// know is reported as 0 bit/s). On a Linux pseudo-terminal the settings read through
// either end are those of the terminal side, so the master sees what the PC set;
// the pseudo-terminal keeps the speed and CSTOPB but always reports 8 data bits and
// no parity, whatever the PC asked for.
LineFormat termios_line_format(const termios& settings);
