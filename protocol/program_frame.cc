// What radwrite and radread share around their own work.
#include "protocol/program_frame.h"

#include <string.h>

#include "platform/takeover.h"
#include "protocol/final_line.h"
#include "screen/screen.h"
#include "serial/trace.h"
#include "serial/uart.h"

// Turns the arguments into a CommandLine, whose strings point into argv, and frames a radio run.
// Parsing touches neither screen nor port; the caller passes its result to run_radio_work, which
// opens screen, driver messages and transcript around the work callback and takes them down again
// on every path. A stop by signal overrides the resulting status at the very end.
CommandLine read_command_line(int argc, char** argv) {
  CommandLine line = {Command::radio, nullptr, nullptr, nullptr, nullptr};
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "--help") == 0) {
    line.command = Command::help;
    return line;
  }
  if (argc > 1 && strcmp(argv[1], "--version") == 0) {
    line.command = Command::version;
    return line;
  }
  if (argc > 1 && strcmp(argv[1], "--image") == 0) {
    if (argc < 4) {
      line.command = Command::image_usage;
      return line;
    }
    line.command = Command::image;
    line.image = argv[2];
    line.personality = argv[3];
    return line;
  }
  // With no log name after it, "--trace" falls through to the check below and is reported as an
  // unknown option.
  if (argc > 2 && strcmp(argv[1], "--trace") == 0) {
    line.trace = argv[2];
    first = 3;
  }
  // A lone "--" lets a file name start with dashes: "-- --x" names "--x". After "--trace LOG",
  // even "--help" is unknown.
  if (argc > first && strcmp(argv[first], "--") == 0) {
    ++first;
  } else if (argc > first && strncmp(argv[first], "--", 2) == 0) {
    line.command = Command::unknown_option;
    line.option = argv[first];
    return line;
  }
  if (argc > first) line.personality = argv[first];
  return line;
}

void say(FileSystem& fs, const char* program, const char* a, const char* b, const char* c,
         const char* d) {
  FileHandle err = fs.standard_error();
  file_write_text(fs, err, program);
  file_write_text(fs, err, ": ");
  const char* parts[] = {a, b, c, d};
  // A null part is skipped, not taken as the end, so later parts still print.
  for (const char* part : parts) {
    if (part != nullptr) file_write_text(fs, err, part);
  }
  file_write_text(fs, err, "\n");
}

int run_radio_work(FileSystem& fs, CursesKit* kit, const char* program, char** argv,
                   const CommandLine& line, const char* no_name, int failed, RadioWork work) {
  int terminal = screen_open(kit, fs, program);
  serial_set_message_box(message_box);
  final_line_begin(program, line.personality);
  // Stays in force on both paths that never call work.
  int status = failed;
  if (line.personality == nullptr) {
    file_write_text(fs, fs.standard_output(), "\a\a");
    message_box(MESSAGE_ATTR, no_name, MSG_CONTINUE);
  } else if (line.trace != nullptr && trace_open(fs, line.trace) == 0) {
    message_box(MESSAGE_ATTR, "Cannot create the trace file.", MSG_CONTINUE, fs.last_error());
  } else {
    status = work(fs, argv, line.personality, terminal);
  }
  trace_close();
  // Unhooked before the screen closes, so the driver cannot draw a box on a closed screen.
  serial_set_message_box(nullptr);
  screen_close();
  // Said after the screen is back, so that it stays in view (and is the last line
  // of a log): what the run did, in one line.
  final_line_write(fs);
  return final_status(status);
}

// A stop wins even over success: signal 2 gives 130.
int final_status(int status) {
  int signal = takeover_stop_requested();
  return signal != 0 ? 128 + signal : status;
}
