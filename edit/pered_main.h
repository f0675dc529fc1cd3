// pered: edits a personality file on the terminal's screen.
#pragma once

#include "platform/curses_kit.h"
#include "platform/file.h"

// Exit statuses.
constexpr int PERED_OK = 0;      // the user quit (what they saved is in the file)
constexpr int PERED_FAILED = 1;  // the file cannot be read or is not a personality, --new
                                 // names an existing file, or the keyboard went away
                                 // with changes unsaved
constexpr int PERED_USAGE = 2;   // the command line was not understood, or no terminal

// The whole program: `pered [--] FILE`, `pered --new FILE`, `--help`, `--version`. The
// editor is drawn through `kit`; null means there is no terminal.
int pered_main(int argc, char** argv, FileSystem& fs, CursesKit* kit);
