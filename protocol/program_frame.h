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
  unknown_option,  // an argument starting with -- that is no option of the program
  needs_value,     // an option that takes a file name came last
  radio,           // [--trace LOG] [radio options] [--] [PERSONALITY]
};

// The radio options a program takes besides --trace.
constexpr uint8_t OPTION_BACKUP = 0x01;      // radwrite --backup IMAGE-FILE
constexpr uint8_t OPTION_RESTORE = 0x02;     // radwrite --restore IMAGE-FILE
constexpr uint8_t OPTION_FORCE = 0x04;       // radwrite --force
constexpr uint8_t OPTION_SAVE_IMAGE = 0x08;  // radread --save-image IMAGE-FILE

struct CommandLine {
  Command command;
  const char* image;        // Command::image: the image file
  const char* personality;  // the personality file; null when none was named
  const char* trace;        // --trace LOG, or null
  const char* option;       // Command::unknown_option, Command::needs_value: the argument
  const char* backup;       // --backup or --save-image: the image file to save, or null
  const char* restore;      // --restore: the image file to write, or null
  bool force;               // --force
};

// Reads the command line; `options` (OPTION_ bits) are the radio options the
// program takes, any other is an unknown option.
CommandLine read_command_line(int argc, char** argv, uint8_t options = 0);

// Reads the radio image file `name` (exactly IMAGE_SIZE bytes) into `image`
// (at least IMAGE_SIZE bytes). Returns 1; or 0 with `*length` the file's length
// when it is another, or -1 when the file cannot be opened or read (the reason
// is then in fs.last_error()).
int read_image_file(FileSystem& fs, const char* name, uint8_t* image, int32_t* length);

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
