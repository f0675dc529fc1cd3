// What radwrite and radread share around their own work: reading the command
// line, one-line messages of the offline paths, and the frame of a radio run
// (the screen, the driver's messages, the link transcript, a stop by signal).
#pragma once

#include <stdint.h>

#include "platform/curses_kit.h"
#include "platform/file.h"

enum class Command : uint8_t {
  help,            // --help
  version,         // --version
  image,           // --image FILE PERSONALITY
  image_usage,     // --image without its two files
  unknown_option,  // an argument starting with -- that is no option
  radio,           // [--trace LOG] [--any-frequency] [--] [PERSONALITY]
};

struct CommandLine {
  Command command;
  const char* image;        // Command::image: the image file
  const char* personality;  // the personality file; null when none was named
  const char* trace;        // --trace LOG, or null
  const char* option;       // Command::unknown_option: the argument
  bool any_frequency;       // --any-frequency was given
};

// The options come before the file names, in any order; `--help`, `--version`
// and `--image OUT FILE` end them. `--any-frequency` is an option only when
// `any_frequency_option` is true (radwrite's); otherwise it is unknown.
CommandLine read_command_line(int argc, char** argv, bool any_frequency_option = false);

// Writes "program: " and the parts that are not null as one line on standard error.
void say(FileSystem& fs, const char* program, const char* a, const char* b = nullptr,
         const char* c = nullptr, const char* d = nullptr);

// `status`, or 128 + the signal when the run was stopped by one.
int final_status(int status);

// The program's own work with the radio, the screen open: `terminal` is 1 with
// a screen. Returns the exit status.
using RadioWork = int (*)(FileSystem& fs, char** argv, const char* personality, int terminal);

// Runs a radio program's Command::radio: opens the screen for `program`,
// connects the serial driver's messages to it, opens the transcript, and runs
// `work`; without a personality named it beeps twice on standard output, shows
// `no_name` and returns `failed`. Returns `work`'s status, or 128 + the signal
// when the run was stopped by one.
int run_radio_work(FileSystem& fs, CursesKit* kit, const char* program, char** argv,
                   const CommandLine& line, const char* no_name, int failed, RadioWork work);
