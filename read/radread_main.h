// radread: reads a radio into a new personality file, or with --image decodes
// a radio image file into one.
#pragma once

#include "platform/file.h"

// Exit statuses.
constexpr int RADREAD_OK = 0;         // saved; also when the user declined to replace the file
                                      // and when no file name was given
constexpr int RADREAD_USAGE = 2;      // the command line was not understood
constexpr int RADREAD_NO_RADIO = 3;   // this build cannot reach a radio
constexpr int RADREAD_FAILED = 4;     // the image is wrong (checksum, size, band code) or
                                      // cannot be read, or the personality cannot be saved

// The whole program: `radread PERSONALITY-FILE`, `radread --image IN FILE`,
// `--help` or `--version`. Messages go to standard error as "radread: text";
// the answer to the overwrite question is read as a line from standard input.
int radread_main(int argc, char** argv, FileSystem& fs);
