// perconv: converts personality files to and from JSON and CSV, and compares two.
#pragma once

#include "platform/file.h"

// Exit statuses.
constexpr int PERCONV_OK = 0;           // converted; or --diff: the files are equal
constexpr int PERCONV_REFUSED = 1;      // input refused or output not written (nothing written)
constexpr int PERCONV_DIFFERENT = 1;    // --diff: the files differ
constexpr int PERCONV_USAGE = 2;        // the command line was not understood
constexpr int PERCONV_DIFF_FAILED = 3;  // --diff: a file cannot be read or is not a personality

// The whole program, as `perconv --help` describes it. All files go through `fs`.
int perconv_main(int argc, char** argv, FileSystem& fs);
