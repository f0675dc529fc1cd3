// radfleet: programs or reads many radios at once, one child program per
// serial device, with a log record per unit. See FLEET_USAGE in command_line.h.
#pragma once

// The program's routine; returns the exit status.
int radfleet_main(int argc, char** argv);
