// radread: decodes a radio image whose checksum is right into a new
// personality file, asking before it replaces an existing one; with --image
// the image comes from a file instead of a radio, and is tested before the
// question is asked.
#include "read/radread_main.h"

#include <stdio.h>
#include <string.h>

#include "personality/image.h"
#include "personality/personality.h"
#include "personality/setup.h"
#include "platform/takeover.h"
#include "frame/final_line.h"
#include "frame/program_frame.h"
#include "protocol/protocol.h"
#include "read/decode.h"
#include "screen/screen.h"
#include "serial/byte_io.h"
#include "serial/uart.h"

namespace {

// The usage, around the text of the port that the frame adds (show_usage).
const char USAGE[] =
    "Usage: radread [--trace LOG] [--port DEVICE] [--save-image FILE] [--keep-text]\n"
    "               [--] PERSONALITY-FILE\n"
    "       radread [--port DEVICE] --ports\n"
    "       radread [--keep-text] --image IMAGE-FILE PERSONALITY-FILE\n"
    "Reads a radio over a serial port into a new personality file.\n";
const char USAGE_REST[] =
    "An existing PERSONALITY-FILE is replaced only after the answer Y (a line of\n"
    "standard input without a terminal).\n"
    "\n"
    "  --trace LOG       write a transcript of the radio link to LOG\n"
    "  --port DEVICE     the serial device of this run, over the setup file\n"
    "  --save-image FILE also save the image as read to FILE, even a wrong one\n"
    "  --keep-text       keep the old file's radio text\n"
    "  --image IN FILE   decode radio image IN into personality FILE\n"
    "  --ports           list the serial ports, marking the one of a run\n"
    "  -h, --help        show this text\n"
    "  --version         show the suite's version\n"
    "  --                ends the options (before a file name starting with -)\n"
    "\n"
    "Exit status: 0 saved, or kept at the answer N; 3 no radio read (the last\n"
    "line says why); 4 the image is not right or the file cannot be saved; 2 a\n"
    "bad command line; 128 + N stopped by signal N.\n";

const OptionSpec OPTIONS[] = {
    {"--help", 'h', OPT_HELP, 0},
    {"--version", 0, OPT_VERSION, 0},
    {"--ports", 0, OPT_PORTS, 0},
    {"--port", 0, OPT_PORT, OPTION_VALUE},
    {"--trace", 0, OPT_TRACE, OPTION_VALUE},
    {"--image", 0, OPT_IMAGE, OPTION_VALUE},
    {"--save-image", 0, OPT_BACKUP, OPTION_VALUE},
    {"--keep-text", 0, OPT_KEEP_TEXT, 0},
};

const char OVERWRITE_QUESTION[] = "File exists. Press 'Y' to overwrite, 'N' to quit.";

// One message line on standard error: "radread: " and the parts given.
void tell(FileSystem& fs, const char* a, const char* b = nullptr, const char* c = nullptr,
         const char* d = nullptr) {
  say(fs, "radread", a, b, c, d);
}

Personality personality;
uint8_t image[IMAGE_BUFFER_SIZE];
char setup_path[SETUP_PATH_SIZE];

enum class Answer : uint8_t { yes, no, other, end };

// 1 when the `used` characters of `line` are `word` in any case.
bool answer_is(const char* line, uint8_t used, const char* word) {
  if (strlen(word) != used) return false;
  for (uint8_t i = 0; i < used; ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Reads one line of standard input and says what it answers: y, yes, n or no in
// any case. Blanks around the answer do not count; any other line is another answer.
Answer read_answer(FileSystem& fs) {
  char line[8];
  uint8_t used = 0;
  bool too_long = false;
  bool any = false;
  // An input that never ends its line (</dev/zero) is no answer.
  for (uint16_t taken = 0;; ++taken) {
    if (taken == 256) return Answer::end;
    char c;
    if (fs.read(fs.standard_input(), &c, 1) != 1) {
      // The end of input (or a failing input) can never say yes.
      if (!any) return Answer::end;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (used < sizeof line) {
      line[used++] = c;
    } else {
      too_long = true;
    }
  }
  if (too_long) return Answer::other;
  if (answer_is(line, used, "y") || answer_is(line, used, "yes")) return Answer::yes;
  if (answer_is(line, used, "n") || answer_is(line, used, "no")) return Answer::no;
  return Answer::other;
}

// The header of the personality file `name` (radio text, date) into `header`
// (PERSONALITY_HEADER_SIZE bytes). Returns 1, or 0 when it is no personality
// file that can be read.
int read_old_header(FileSystem& fs, const char* name, uint8_t* header) {
  FileHandle file = fs.open(name, FileMode::read);
  if (file == NO_FILE) return 0;
  const int ok = fs.length(file) == PERSONALITY_SIZE &&
                 fs.read(file, header, PERSONALITY_HEADER_SIZE) == PERSONALITY_HEADER_SIZE;
  fs.close(file);
  return ok;
}

// The question's second text: the file's name, and what of it no radio holds
// and a new file would not have: its radio text (unless `keep_text`) and its
// date, "COPY1: lost if replaced: 3 lines of radio text, the date 06/14/91
// (--keep-text keeps the text)".
void what_is_lost(FileSystem& fs, const char* name, bool keep_text, char* out, size_t size) {
  uint8_t header[PERSONALITY_HEADER_SIZE];
  unsigned lines = 0;
  char date[LAST_PROGRAMMED_SIZE] = "";
  if (read_old_header(fs, name, header) != 0) {
    for (uint8_t i = 0; i < RADIO_TEXT_LINES; ++i) {
      if (header[OFFSET_RADIO_TEXT + i * RADIO_TEXT_LINE_SIZE] != 0) ++lines;
    }
    memcpy(date, header + OFFSET_LAST_PROGRAMMED, LAST_PROGRAMMED_SIZE - 1);
    date[LAST_PROGRAMMED_SIZE - 1] = '\0';
  }
  if (keep_text) lines = 0;
  if (lines == 0 && date[0] == '\0') {
    snprintf(out, size, "%s", name);
    return;
  }
  char text[32] = "";
  if (lines > 0) snprintf(text, sizeof text, "%u line%s of radio text", lines, lines > 1 ? "s" : "");
  snprintf(out, size, "%s: lost if replaced: %s%s%s%s%s", name, text,
           lines > 0 && date[0] != '\0' ? ", " : "", date[0] != '\0' ? "the date " : "", date,
           lines > 0 ? " (--keep-text keeps it)" : "");
}

// --keep-text (`keep`): the radio text of the old file `name`, if it is a
// personality file, into the new personality. Returns what was done, for the
// final line.
const char* keep_text_of(FileSystem& fs, const char* name, bool keep) {
  uint8_t header[PERSONALITY_HEADER_SIZE];
  if (!keep) return nullptr;
  if (read_old_header(fs, name, header) == 0) return "no old radio text to keep";
  memcpy(personality.radio_text(0), header + OFFSET_RADIO_TEXT,
         RADIO_TEXT_LINES * RADIO_TEXT_LINE_SIZE);
  return "the old radio text is kept";
}

// 1 when `name` does not exist or the user agrees to replace it, else 0. The
// screen is open; on a terminal the answer is one key, without one a line.
int confirm_overwrite(FileSystem& fs, const char* name, bool keep_text, int terminal) {
  memset(image, 0, sizeof image);
  if (fs.exists(name) == 0) return 1;
  char lost[160];
  what_is_lost(fs, name, keep_text, lost, sizeof lost);
  message_box(MESSAGE_ATTR, OVERWRITE_QUESTION, MSG_STAND_BY, lost);
  // Only a key pressed for the question answers it.
  discard_keys();
  uint8_t others = 0;
  for (;;) {
    if (terminal != 0) {
      switch (read_key()) {
        case 'Y':
        case 'y': return 1;
        case 'N':
        case 'n':
        case KEY_END_OF_INPUT: return 0;
        default: break;
      }
      continue;
    }
    switch (read_answer(fs)) {
      case Answer::yes: return 1;
      case Answer::no:
      case Answer::end: return 0;
      case Answer::other:
        // An input of endless other lines keeps the file, as its end does.
        if (++others == 16) return 0;
        message_box(MESSAGE_ATTR, OVERWRITE_QUESTION, MSG_STAND_BY, lost);
        break;
    }
  }
}

// Saves the personality under `name`: over the file the user agreed to
// replace (`agreed`), or else as a new file, never over one that appeared
// under that name meanwhile: that brings the question back. Returns 1 saved,
// 0 not (the reason in fs.last_error()), -1 kept at the user's answer.
int save_read(FileSystem& fs, const char* name, bool agreed, bool keep_text, int terminal) {
  for (;;) {
    if (agreed) return save_personality(fs, name, personality);
    const int made = fs.create_new(name, personality.bytes, PERSONALITY_SIZE);
    if (made >= 0) return made;
    if (confirm_overwrite(fs, name, keep_text, terminal) == 0) return -1;
    agreed = true;
  }
}

// Reads the radio image file `in` into the image buffer. Returns 1, or 0
// after saying why not.
int load_image_file(FileSystem& fs, const char* in) {
  memset(image, 0, sizeof image);
  int32_t length = 0;
  if (read_image_file(fs, in, image, &length) == 1) return 1;
  if (length < 0) {
    tell(fs, "cannot read image file ", in, ": ", fs.last_error());
  } else {
    char size[48];
    snprintf(size, sizeof size, " (%ld bytes, not %u)", static_cast<long>(length),
             static_cast<unsigned>(IMAGE_SIZE));
    tell(fs, in, " is not a radio image", size);
  }
  return 0;
}

int decode_image_file(FileSystem& fs, CursesKit* kit, const char* in, const char* name,
                      bool keep_text) {
  // An image file costs nothing to read, so a wrong one is reported before
  // the user is asked anything.
  if (load_image_file(fs, in) == 0) return RADREAD_FAILED;

  if (image_checksum_ok(image) == 0) {
    tell(fs, "Checksum failed");
    return RADREAD_FAILED;
  }
  char message[96];
  // With no radio there is no version: radio_software becomes NUL, '.', NUL.
  if (decode_image(image, "", personality, message, sizeof message) == 0) {
    tell(fs, in, ": ", message);
    return RADREAD_FAILED;
  }
  if (fs.replaceable(name) == 0) {
    tell(fs, "cannot save personality file ", name, ": ", fs.last_error());
    return RADREAD_FAILED;
  }
  // The question is the only screen work of the offline path.
  int terminal = screen_open(kit, fs, "radread");
  const bool existed = fs.exists(name) != 0;
  int saved = -1;
  const char* kept = nullptr;
  if (confirm_overwrite(fs, name, keep_text, terminal) != 0) {
    kept = keep_text_of(fs, name, keep_text && existed);
    saved = save_read(fs, name, existed, keep_text, terminal);
  }
  screen_close();
  if (saved < 0) {
    tell(fs, name, " was not replaced");
    return RADREAD_OK;
  }
  if (kept != nullptr && saved > 0) tell(fs, kept);
  if (saved == 0) {
    tell(fs, "Could not save file. ", name, ": ", fs.last_error());
    return RADREAD_FAILED;
  }
  return RADREAD_OK;
}

// The outcome of a run that saved nothing: "not saved: " and why (both kept by
// pointer until the line is written).
void not_saved(const char* why, const char* detail = nullptr, const char* more = nullptr) {
  final_line_outcome("not saved: ", why, detail, more);
}

// Ends the final line of a run that did not save: the stop, if one came, and
// that an old file of that name is still there as it was.
int unsaved(const char* name, bool existed, int status) {
  if (int signal = takeover_stop_requested()) final_line_stopped(signal, "not saved");
  if (existed) final_line_note("the old ", name, " is unchanged");
  return status;
}

// The radio path: from the question to "G9" and the port given back.
// `line.personality` is the file to save, `line.backup` the --save-image file or null.
int read_radio(FileSystem& fs, const CommandLine& line, const char* setup, int terminal) {
  const char* name = line.personality;
  const char* save_image_name = line.backup;
  const bool existed = fs.exists(name) != 0;
  // A name the file cannot be saved under (a device, a directory, a protected
  // file) is refused before the question and the reading, not after.
  if (fs.replaceable(name) == 0) {
    message_box_about("Cannot save the personality file.", MSG_CONTINUE, name, fs.last_error());
    not_saved("it cannot be saved under this name: ", final_line_keep(fs.last_error()));
    return RADREAD_FAILED;
  }
  if (save_image_name != nullptr && fs.replaceable(save_image_name) == 0) {
    message_box_about("Cannot save the image file.", MSG_CONTINUE, save_image_name,
                      fs.last_error());
    not_saved("the image file cannot be saved: ", final_line_keep(fs.last_error()));
    return RADREAD_FAILED;
  }
  if (confirm_overwrite(fs, name, line.keep_text, terminal) == 0) {
    final_line_outcome("kept (not replaced)");
    return RADREAD_OK;
  }
  const int port = open_radio_port(fs, line.port, setup, "not saved", line.observer);
  if (port < 0) return unsaved(name, existed, RADREAD_NO_RADIO);

  int status = RADREAD_NO_RADIO;
  bool saved = false;
  if (radio_read(image, IMAGE_SIZE, RADIO_TYPE, port) >= 1 && !takeover_stop_requested()) {
    if (line.observer != nullptr) line.observer->radio_image_read(image);
    // The image is kept as the radio sent it, whether its checksum is right or not.
    bool image_saved = true;
    if (save_image_name != nullptr) {
      if (fs.replace(save_image_name, image, IMAGE_SIZE) == 0) {
        message_box(MESSAGE_ATTR, "Could not save the image file.", MSG_CONTINUE, fs.last_error());
        final_line_note("the image was not saved into ", save_image_name);
        final_line_note(final_line_keep(fs.last_error()));
        image_saved = false;
      } else {
        final_line_note("the image as read is in ", save_image_name);
      }
    }
    if (image_checksum_ok(image) == 0) {
      message_box(MESSAGE_ATTR, "Checksum failed", MSG_STAND_BY, radio_lost_note(port));
      wait_seconds(1);
      status = RADREAD_FAILED;
      not_saved("the radio's image has a wrong checksum");
    } else {
      message_box(MESSAGE_ATTR, "Verify passed", MSG_STAND_BY);
      wait_seconds(1);
      char message[96];
      if (decode_image(image, radio_version, personality, message, sizeof message) == 0) {
        message_box(MESSAGE_ATTR, "The radio's image cannot be decoded.", MSG_CONTINUE, message);
        status = RADREAD_FAILED;
        not_saved("the radio's image cannot be decoded: ", final_line_keep(message));
      } else if (takeover_stop_requested()) {
        status = RADREAD_NO_RADIO;
      } else {
        const char* text_kept = keep_text_of(fs, name, line.keep_text && existed);
        const int result = save_read(fs, name, existed, line.keep_text, terminal);
        if (result < 0) {
          final_line_outcome("kept (not replaced)");
          saved = true;
          status = image_saved ? RADREAD_OK : RADREAD_FAILED;
        } else if (result == 0) {
          message_box(MESSAGE_ATTR, "Could not save file.", MSG_CONTINUE, fs.last_error());
          status = RADREAD_FAILED;
          not_saved("cannot write the file: ", final_line_keep(fs.last_error()));
        } else {
          status = image_saved ? RADREAD_OK : RADREAD_FAILED;
          saved = true;
          char version[4] = {radio_version[0], '.', radio_version[1], '\0'};
          final_line_outcome("saved (radio software ",
                             radio_version[0] != '\0' ? final_line_keep(version) : "none reported",
                             ")");
          if (text_kept != nullptr) final_line_note(text_kept);
        }
      }
    }
  } else if (serial_line_gone(port) && !takeover_stop_requested()) {
    tell_line_gone(port, "not saved");
  } else if (!takeover_stop_requested()) {
    not_saved("the radio's image did not arrive");
  }
  if (!saved) unsaved(name, existed, status);
  tell_line_dropped(port);
  radio_end(port);
  comm_close(port + 1);
  return status;
}

}  // namespace

int radread_main(int argc, char** argv, FileSystem& fs, CursesKit* kit) {
  return radread_observed_main(argc, argv, fs, kit, nullptr);
}

int radread_observed_main(int argc, char** argv, FileSystem& fs, CursesKit* kit,
                          RunObserver* observer) {
  CommandLine line = read_command_line(argc, argv, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
  line.observer = observer;
  const char* misuse = nullptr;
  if (line.command == Command::image && line.backup != nullptr) {
    misuse = "--save-image keeps the image of a radio read, and --image reads a file";
  }
  if (misuse != nullptr) {
    say_command_line_mistake(fs, "radread", misuse);
    return RADREAD_USAGE;
  }
  // The setup file beside the program: a radio run reads it, and --help and
  // --ports name it.
  const char* setup = line.command != Command::image &&
                              setup_file_path(fs, argv[0], setup_path, sizeof setup_path)
                          ? setup_path
                          : nullptr;
  if (line.command == Command::image || line.command == Command::radio) {
    // No file the run writes may be one it reads or another it writes.
    const RunFile files[] = {
        {"--image", line.image, 0},
        {"the setup file", setup, 0},
        {"the personality file", line.personality, 1},
        {"--trace", line.trace, 1},
        {"--save-image", line.backup, 1},
    };
    if (files_apart(fs, "radread", files, sizeof files / sizeof files[0]) == 0) {
      return RADREAD_USAGE;
    }
  }
  switch (line.command) {
    case Command::help:
      return show_usage(fs, setup, USAGE, USAGE_REST) ? RADREAD_OK : RADREAD_FAILED;
    case Command::version:
      return file_write_text(fs, fs.standard_output(), "radread " SUITE_VERSION "\n")
                 ? RADREAD_OK
                 : RADREAD_FAILED;
    case Command::usage: return refuse_command_line(fs, "radread", line, OPTIONS,
                                                    sizeof OPTIONS / sizeof OPTIONS[0], RADREAD_USAGE);
    case Command::ports: return list_ports(fs, "radread", line, setup, RADREAD_OK, RADREAD_FAILED);
    case Command::image: return final_status(decode_image_file(fs, kit, line.image, line.personality,
                                                                   line.keep_text));
    case Command::radio: break;
  }
  return run_radio_work(fs, kit, "radread", line, setup, "Must specify a filename",
                        RADREAD_NO_RADIO, read_radio);
}

const OptionSpec* radread_options(uint8_t* count) {
  *count = sizeof OPTIONS / sizeof OPTIONS[0];
  return OPTIONS;
}
