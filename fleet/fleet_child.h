// radfleet's children, radwrite and radread, one per unit: started on their
// device, their message lines read from a pipe as they come, their ends reaped.
// The fleets of write and read and the bench of work start theirs the same way.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "fleet/fleet_system.h"

struct FleetChild {
  pid_t pid = -1;       // -1 once reaped
  int fd = -1;          // the read end of its standard error (non-blocking), -1 once read to the end
  std::string partial;  // a line begun and not yet ended
};

// Starts the program `args[0]` with `args` on `device`: "--port DEVICE" goes before
// the other arguments and the environment is radfleet's without RADIO_COM1 and
// RADIO_COM2, so neither a setup file nor those variables can move the run to
// another device. Standard input is `in_fd` (-1: none), standard error a pipe to
// `child`. With `relay_fd` (a socket's end, not -1) the child reaches the register
// through it (register/relay.h): it is the child's descriptor 3, named by
// RADIO_REGISTER_RELAY. Returns false with `error` ("cannot make a pipe: ..." or
// "cannot start PROGRAM: ...").
bool start_fleet_child(FleetSystem& system, std::vector<std::string> args, const std::string& device, int in_fd,
                       FleetChild& child, std::string* error, int relay_fd = -1);

using LineHeard = std::function<void(const std::string& line)>;

// Hands each whole line (without its end) that the non-blocking `fd` holds now to
// `hear`, keeping what follows the last line end in `partial`; a line that grows past
// 4096 characters without an end is handed as it stands. Returns false once the
// writer has closed its end (or the read failed): what was left in `partial` has then
// been handed as the last line. `fd` is not closed.
bool read_lines(int fd, std::string& partial, const LineHeard& hear);

// The child's lines so far, to `hear`. With `to_end` (the child has ended: all it
// wrote is in the pipe) also the last one, and the pipe is closed either way.
void read_child_lines(FleetChild& child, bool to_end, const LineHeard& hear);

// Reaps every child of `system` that has ended. One of `children` (matched by its
// process id) is read to its end (`hear(index, line)`), its pipe closed and its
// pid set to -1, then `ended(index, exit_status, signal)` is called: the exit status
// and 0, or 0 and the signal that ended it.
void reap_fleet_children(FleetSystem& system, const std::vector<FleetChild*>& children,
                         const std::function<void(size_t index, const std::string& line)>& hear,
                         const std::function<void(size_t index, int exit_status, int signal)>& ended);
