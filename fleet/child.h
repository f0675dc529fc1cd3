// A radwrite or radread run as radfleet's child: its port set to one device, no
// standard input or output, its message lines (standard error) on a pipe, its own
// process group so that a Ctrl-C on the terminal reaches radfleet alone.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts `args` (args[0] is the program's path) with RADIO_COM1 and RADIO_COM2 set to
// `device`. Returns its process id and the read end of its pipe in `*fd` (not
// blocking, closed on exec), or -1 with the reason in `*error`.
pid_t spawn_radio_child(const std::vector<std::string>& args, const std::string& device, int* fd,
                        std::string* error);
