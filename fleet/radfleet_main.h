// radfleet: programs or reads many radios at once, one child program per
// serial device, with a log record per unit. See FLEET_USAGE in command_line.h.
#pragma once

#include "fleet/fleet_system.h"
#include "platform/curses_kit.h"

// The program's routine on `system` (the host's, or a test's in virtual time),
// with the live table on `kit` (null: a line per change). Returns the exit status.
int radfleet_main(int argc, char** argv, FleetSystem& system, CursesKit* kit);
