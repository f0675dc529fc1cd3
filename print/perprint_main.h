// perprint: prints a personality file as a plain-text report.
#pragma once

#include "platform/file.h"

// Exit statuses: 0 the report was written, 1 it was not (the reason is on
// standard error), 2 the command line was not understood.
constexpr int PERPRINT_OK = 0;
constexpr int PERPRINT_FAILED = 1;
constexpr int PERPRINT_USAGE = 2;

// The whole program: `perprint [--] personality-file [report-file]`, or
// `--help` / `--version`.
int perprint_main(int argc, char** argv, FileSystem& fs);
