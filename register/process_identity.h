// Which program runs an event: the host, the boot, the process id and its
// start time, so that a later program can tell a run in progress from one that
// was killed (or lost with the power) before it ended its event.
#pragma once

#include <string>

// "HOST BOOT-ID PID START-TICKS" of this process.
std::string process_identity();

// True when the process `identity` names is certainly gone: on this host, a
// boot before this one, or no process with that id and start time. A process
// of another host is never judged gone here.
bool process_gone(const std::string& identity);

// The login's name, as the user database has it for this process's user (USER only
// when it has none, else "unknown"): a run's technician and a job's queuer by default.
std::string login_name();

// This machine's host name: a run's bench by default.
std::string host_name();
