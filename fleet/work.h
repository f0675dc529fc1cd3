// radfleet work: a bench of the unit register's jobs. Each port waits for its radio (a
// serial device is probed as --repeat does; a sim: port always has one) and for its
// unit's tag, a line "DEVICE TAG" on standard input; the bench then claims the unit's
// oldest job, runs it as a registered run (radwrite or radread --unit TAG as a child,
// which records its events), and ends the job done or failed. A register that goes
// away never stops a run: its records are spooled and the job's end kept until the
// register is back.
#pragma once

#include <string>

#include "fleet/command_line.h"
#include "fleet/fleet_system.h"
#include "platform/curses_kit.h"

// On a terminal (`kit` not null) the live table shows each port's unit and job, and a
// tag typed or scanned into it goes to the selected row's port (fleet/tag_entry.h);
// Ctrl-D there ends the input. Runs the bench until standard input ends and every port's work is over (or a stop
// signal arrives on `signal_fd`: the first lets the runs finish, a second stops them).
// `program_dir` holds radwrite and radread; the children are started and reaped
// through `system`. Returns radfleet's exit status.
int radfleet_work(const FleetCommandLine& command, FleetSystem& system, const std::string& program_dir,
                  int signal_fd, CursesKit* kit);
