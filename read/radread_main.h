// radread: reads a radio into a new personality file, or with --image decodes
// a radio image file into one.
#pragma once

#include "frame/command_line.h"
#include "platform/curses_kit.h"
#include "platform/file.h"
#include "frame/run_observer.h"

// Exit statuses.
constexpr int RADREAD_OK = 0;         // saved; also when the user declined to replace the file
constexpr int RADREAD_USAGE = 2;      // the command line was not understood
constexpr int RADREAD_NO_RADIO = 3;   // no file named, no port, the radio did not answer or
                                      // its image did not arrive
constexpr int RADREAD_FAILED = 4;     // the image is wrong (checksum, size, band code) or
                                      // cannot be read, or the personality cannot be saved

// A stop by signal ends with 128 + the signal's number.

// The whole program: `radread [--trace LOG] [--] PERSONALITY-FILE`,
// `radread --image IN FILE`, `--help` or `--version`. The radio path shows its
// messages through `kit` (null: one line each on standard error, and the answer
// to the overwrite question is a line of standard input) and reaches the serial
// port through the PC of platform/pc.h.
int radread_main(int argc, char** argv, FileSystem& fs, CursesKit* kit);
// The same, with `observer` (not null) told of a radio run.
int radread_observed_main(int argc, char** argv, FileSystem& fs, CursesKit* kit,
                        RunObserver* observer);
// The options radread understands, `*count` of them (for main(), which puts the
// device of --port on COM1 before the run).
const OptionSpec* radread_options(uint8_t* count);
