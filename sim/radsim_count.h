// radsim --count N: N simulated radios at once, each a radsim of its own on its
// own pseudo-terminal, with its own memory file and transcript.
#pragma once

#include <string>
#include <vector>

#include "sim/radio_options.h"

// The file of radio `k` (from 1) for a --memory or --log `path`: the number
// goes before the extension of the file's name ("radio.img" is "radio-2.img"
// for radio 2, "mem" is "mem-2"); an empty path stays empty.
std::string numbered_path(const std::string& path, unsigned k);

// The arguments of radio `k`'s own radsim: `args` (without the program's name)
// without --count, with --memory and --log numbered.
std::vector<std::string> radio_arguments(const std::vector<std::string>& args,
                                         const RadioOptions& options, unsigned k);

// Starts options.count radsims (the program at `program` with radio_arguments),
// prints their terminals' paths one a line in order, passes SIGINT and SIGTERM
// on to them and returns when all have ended: 0 when all ended with 0, 1 when
// one could not start or ended otherwise.
int radsim_serve_count(const std::string& program, const std::vector<std::string>& args,
                       const RadioOptions& options);
