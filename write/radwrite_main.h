// radwrite: programs a radio from a personality file over the serial port
// named in the setup file, or with --image writes the radio image that would
// be sent into a file.
#pragma once

#include "personality/personality.h"
#include "frame/command_line.h"
#include "platform/curses_kit.h"
#include "platform/file.h"
#include "frame/run_observer.h"

// Exit statuses.
constexpr int RADWRITE_OK = 0;      // the image was written (to the radio or the image file)
                                    // and, for a radio, read back equal
constexpr int RADWRITE_USAGE = 2;   // the command line was not understood
constexpr int RADWRITE_FAILED = 3;  // no file named, the personality cannot be read or is not
                                    // valid, no port, or the radio did not take the image
constexpr int RADWRITE_VERIFY_FAILED = 4;  // the radio's read-back differs from the image
// A stop by signal ends with 128 + the signal's number.

// The whole program: `radwrite [--trace LOG] [--any-frequency] [--]
// PERSONALITY-FILE`, `radwrite [--any-frequency] --image OUT FILE`, `--help` or
// `--version`. --any-frequency skips the band check of validate_personality and
// says so on standard error. The radio path shows
// its messages through `kit` (null: one line each on standard error) and
// reaches the serial port through the PC of platform/pc.h.
int radwrite_main(int argc, char** argv, FileSystem& fs, CursesKit* kit);
// The same, with `observer` (not null) told of a radio run: such a run always
// reads the radio's image before it writes (as --backup does, into no file
// unless --backup names one). --keep-radio-bytes does the same and writes the
// personality's bytes over that image (keep_radio_bytes), and says so in the
// final line.
int radwrite_observed_main(int argc, char** argv, FileSystem& fs, CursesKit* kit,
                        RunObserver* observer);
// The options radwrite understands, `*count` of them (for main(), which puts the
// device of --port on COM1 before the run).
const OptionSpec* radwrite_options(uint8_t* count);

// The stamps of a successful programming. stamp_date: bytes 5 to 13 become the
// PC's date as MM/DD/YY and a NUL (14 and 15 keep their values). stamp_version:
// the version text (at most two characters) and its NUL go to byte 16 on, then
// byte 17 moves to 18 and a '.' takes its place: "12" gives 1.2, "7" gives
// 7 '.' NUL, "" gives NUL '.' and the old byte 17. Nothing past byte 18 changes.
void stamp_date(Personality& p);
void stamp_version(Personality& p, const char* version);
