// radwrite: programs a radio from a personality file, or with --image writes
// the radio image that would be sent into a file.
#pragma once

#include "platform/file.h"

// Exit statuses.
constexpr int RADWRITE_OK = 0;      // the image was written (to the radio or the image file)
constexpr int RADWRITE_USAGE = 2;   // the command line was not understood
constexpr int RADWRITE_FAILED = 3;  // no file named, the personality cannot be read or is not
                                    // valid, the image was not written, or no radio reached
constexpr int RADWRITE_VERIFY_FAILED = 4;  // the radio's read-back differs from the image

// The whole program: `radwrite PERSONALITY-FILE`, `radwrite --image OUT FILE`,
// `--help` or `--version`. Messages go to standard error as "radwrite: text".
int radwrite_main(int argc, char** argv, FileSystem& fs);
