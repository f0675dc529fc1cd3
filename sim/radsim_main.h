// The radsim program's routine: the simulated radio, or several (--count), each
// on a pseudo-terminal, or one on a TCP port (--tcp), in real time.
#pragma once

#include <string>

#include "platform/file.h"

// Serves radio sessions until SIGINT or SIGTERM (or, for every radio, the hangup
// fault). The first lines on standard output are the paths of the terminals that
// the radio programs open, one a radio, or "tcp:127.0.0.1:PORT".
// Returns the exit status: 0 after a stop, 1 on a failure to start or to save a
// memory at the end, 2 for bad options.
int radsim_main(int argc, char** argv, FileSystem& fs);

// The file of radio `k` (from 1) for a --memory or --log `path`: the number
// goes before the extension of the file's name ("radio.img" is "radio-2.img"
// for radio 2, "mem" is "mem-2"); an empty path stays empty.
std::string numbered_path(const std::string& path, unsigned k);
