// radwrite: programs a radio from a personality file over the serial port
// named in the setup file, or with --image writes the radio image that would
// be sent into a file.
#pragma once

#include "platform/curses_kit.h"
#include "platform/file.h"

// Exit statuses.
constexpr int RADWRITE_OK = 0;      // the image was written (to the radio or the image file)
                                    // and, for a radio, read back equal
constexpr int RADWRITE_USAGE = 2;   // the command line was not understood
constexpr int RADWRITE_FAILED = 3;  // no file named, the personality cannot be read or is not
                                    // valid, no port, or the radio did not take the image
constexpr int RADWRITE_VERIFY_FAILED = 4;  // the radio's read-back differs from the image
// A stop by signal ends with 128 + the signal's number.

// The whole program: `radwrite [--trace LOG] [--] PERSONALITY-FILE`,
// `radwrite --image OUT FILE`, `--help` or `--version`. The radio path shows
// its messages through `kit` (null: one line each on standard error) and
// reaches the serial port through the PC of platform/pc.h.
int radwrite_main(int argc, char** argv, FileSystem& fs, CursesKit* kit);
