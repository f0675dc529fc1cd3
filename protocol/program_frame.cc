// What radwrite and radread share around their own work.
#include "protocol/program_frame.h"

#include <string.h>

#include "personality/image.h"
#include "platform/takeover.h"
#include "screen/screen.h"
#include "serial/trace.h"
#include "serial/uart.h"

CommandLine read_command_line(int argc, char** argv, uint8_t options) {
  CommandLine line = {Command::radio, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false};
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
  for (; first < argc && strncmp(argv[first], "--", 2) == 0; ++first) {
    const char* arg = argv[first];
    if (arg[2] == 0) {
      ++first;
      break;
    }
    const char** value = nullptr;
    uint8_t needs = 0;
    if (strcmp(arg, "--trace") == 0) {
      value = &line.trace;
    } else if (strcmp(arg, "--backup") == 0) {
      value = &line.backup;
      needs = OPTION_BACKUP;
    } else if (strcmp(arg, "--save-image") == 0) {
      value = &line.backup;
      needs = OPTION_SAVE_IMAGE;
    } else if (strcmp(arg, "--restore") == 0) {
      value = &line.restore;
      needs = OPTION_RESTORE;
    } else if (strcmp(arg, "--force") == 0 && (options & OPTION_FORCE) != 0) {
      line.force = true;
      continue;
    } else {
      needs = 0xFF;
    }
    if ((options & needs) != needs) {
      line.command = Command::unknown_option;
      line.option = arg;
      return line;
    }
    if (first + 1 >= argc) {
      line.command = Command::needs_value;
      line.option = arg;
      return line;
    }
    *value = argv[++first];
  }
  if (argc > first) line.personality = argv[first];
  return line;
}

int read_image_file(FileSystem& fs, const char* name, uint8_t* image, int32_t* length) {
  *length = -1;
  FileHandle file = fs.open(name, FileMode::read);
  if (file == NO_FILE) return 0;
  *length = fs.length(file);
  int32_t got = *length == IMAGE_SIZE ? fs.read(file, image, IMAGE_SIZE) : 0;
  if (got < 0) *length = -1;
  fs.close(file);
  return *length == IMAGE_SIZE && got == IMAGE_SIZE ? 1 : 0;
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
