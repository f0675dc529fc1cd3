// What radwrite and radread share around their own work.
#include "protocol/program_frame.h"

#include <string.h>

#include "platform/takeover.h"
#include "screen/screen.h"
#include "serial/trace.h"
#include "serial/uart.h"

CommandLine read_command_line(int argc, char** argv, bool any_frequency_option) {
  CommandLine line = {Command::radio, nullptr, nullptr, nullptr, nullptr, false};
  int first = 1;
  while (first < argc) {
    const char* arg = argv[first];
    if (strcmp(arg, "--help") == 0) {
      line.command = Command::help;
      return line;
    }
    if (strcmp(arg, "--version") == 0) {
      line.command = Command::version;
      return line;
    }
    if (strcmp(arg, "--image") == 0) {
      if (argc - first < 3) {
        line.command = Command::image_usage;
        return line;
      }
      line.command = Command::image;
      line.image = argv[first + 1];
      line.personality = argv[first + 2];
      return line;
    }
    if (strcmp(arg, "--trace") == 0 && first + 1 < argc) {
      line.trace = argv[first + 1];
      first += 2;
    } else if (any_frequency_option && strcmp(arg, "--any-frequency") == 0) {
      line.any_frequency = true;
      ++first;
    } else if (strcmp(arg, "--") == 0) {
      ++first;
      break;
    } else if (strncmp(arg, "--", 2) == 0) {
      line.command = Command::unknown_option;
      line.option = arg;
      return line;
    } else {
      break;
    }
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
  for (const char* part : parts) {
    if (part != nullptr) file_write_text(fs, err, part);
  }
  file_write_text(fs, err, "\n");
}

int run_radio_work(FileSystem& fs, CursesKit* kit, const char* program, char** argv,
                   const CommandLine& line, const char* no_name, int failed, RadioWork work) {
  int terminal = screen_open(kit, fs, program);
  serial_set_message_box(message_box);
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
  serial_set_message_box(nullptr);
  screen_close();
  return final_status(status);
}

int final_status(int status) {
  int signal = takeover_stop_requested();
  return signal != 0 ? 128 + signal : status;
}
