// radwrite: loads a personality file, checks it, builds and seals the radio
// image, writes it to the radio, stamps the date and the radio's version into
// the file, and reads the image back to verify it. With --image the image goes
// into a file instead of a radio.
#include "write/radwrite_main.h"

#include <stdio.h>
#include <string.h>

#include "personality/image.h"
#include "personality/personality.h"
#include "personality/setup.h"
#include "platform/pc.h"
#include "platform/takeover.h"
#include "frame/final_line.h"
#include "frame/program_frame.h"
#include "protocol/protocol.h"
#include "screen/screen.h"
#include "serial/byte_io.h"
#include "serial/uart.h"
#include "write/encode.h"
#include "write/validate.h"

namespace {

// The usage, around the text of the port that the frame adds (show_usage).
const char USAGE[] =
    "Usage: radwrite [--trace LOG] [--port DEVICE] [--backup FILE] [--any-frequency]\n"
    "                [--keep-radio-bytes] [--] PERSONALITY-FILE\n"
    "       radwrite [--trace LOG] [--port DEVICE] [--backup FILE] [--force]\n"
    "                --restore IMAGE-FILE\n"
    "       radwrite [--port DEVICE] --ports\n"
    "       radwrite [--any-frequency] --image IMAGE-FILE PERSONALITY-FILE\n"
    "Programs a radio from a personality file over a serial port, stamps the\n"
    "date and the radio's software version into the file, and reads the radio\n"
    "back to verify it.\n";
const char USAGE_REST[] =
    "With --image, the radio image goes to IMAGE-FILE; no port is touched.\n"
    "\n"
    "  --trace LOG       write a transcript of the radio link to LOG\n"
    "  --port DEVICE     the serial device of this run, over the setup file\n"
    "  --backup FILE     save the radio's image to FILE before writing it\n"
    "  --keep-radio-bytes  read the radio first and keep the bytes that no\n"
    "                    personality sets (the radio's own settings)\n"
    "  --restore FILE    write the 512-byte image FILE as it is, and verify it\n"
    "  --force           with --restore: even when the image's checksum is wrong\n"
    "  --any-frequency   take frequencies outside the band (not the radio's limits)\n"
    "  --image OUT FILE  write the radio image of personality FILE to OUT\n"
    "  --ports           list the serial ports, marking the one of a run\n"
    "  -h, --help        show this text\n"
    "  --version         show the suite's version\n"
    "  --                what follows is the file name, even if it starts with -\n"
    "\n"
    "Exit status: 0 when the radio holds the image (read back equal); 3 when\n"
    "nothing was programmed (the last line says why); 4 when the radio's\n"
    "read-back differs or failed; 2 for a bad command line; 128 + N when stopped\n"
    "by signal N.\n";

const OptionSpec OPTIONS[] = {
    {"--help", 'h', OPT_HELP, 0},
    {"--version", 0, OPT_VERSION, 0},
    {"--ports", 0, OPT_PORTS, 0},
    {"--port", 0, OPT_PORT, OPTION_VALUE},
    {"--trace", 0, OPT_TRACE, OPTION_VALUE},
    {"--image", 0, OPT_IMAGE, OPTION_VALUE},
    {"--backup", 0, OPT_BACKUP, OPTION_VALUE},
    {"--restore", 0, OPT_RESTORE, OPTION_VALUE},
    {"--force", 0, OPT_FORCE, 0},
    {"--any-frequency", 0, OPT_ANY_FREQUENCY, 0},
    {"--keep-radio-bytes", 0, OPT_KEEP_RADIO_BYTES, 0},
};

// One message line on standard error: "radwrite: " and the parts given.
void tell(FileSystem& fs, const char* a, const char* b = nullptr, const char* c = nullptr,
         const char* d = nullptr) {
  say(fs, "radwrite", a, b, c, d);
}

Personality personality;
uint8_t image[IMAGE_BUFFER_SIZE];
uint8_t readback[IMAGE_BUFFER_SIZE];
char setup_path[SETUP_PATH_SIZE];

// Why a personality cannot be sent.
enum class Fault : uint8_t { none, unreadable, length, invalid, image_unreadable, image_length,
                             image_checksum };

struct Refusal {
  Fault fault;
  int32_t length;                        // Fault::length: the file's length
  char reason[VALIDATE_MESSAGE_SIZE];    // Fault::unreadable, Fault::invalid: why
};

// Loads personality `name` (opened in `mode`), checks it (the band check only
// without `any_frequency`), and builds and seals its image. Returns 1, or 0
// with the reason in `r`.
int build_image(FileSystem& fs, const char* name, FileMode mode, bool any_frequency, Refusal& r) {
  r.fault = Fault::none;
  r.reason[0] = 0;
  if (load_personality(fs, name, mode, personality, &r.length) == 0) {
    r.fault = Fault::unreadable;
    snprintf(r.reason, sizeof r.reason, "%s", fs.last_error());
    return 0;
  }
  if (r.length != PERSONALITY_SIZE) {
    r.fault = Fault::length;
    return 0;
  }
  if (validate_personality(personality, r.reason, sizeof r.reason, any_frequency ? 1 : 0) == 0) {
    r.fault = Fault::invalid;
    return 0;
  }
  memset(image, 0, sizeof image);
  uint8_t band_code = encode_options(personality, image);
  encode_channels(personality, image, band_code);
  image_seal(image);
  return 1;
}

// The refusal as one line on standard error.
void say_refusal(FileSystem& fs, const char* name, const Refusal& r) {
  char size[48];
  switch (r.fault) {
    case Fault::unreadable: tell(fs, "cannot read personality file ", name, ": ", r.reason); break;
    case Fault::length:
      snprintf(size, sizeof size, " (%ld bytes, not %u)", static_cast<long>(r.length),
               static_cast<unsigned>(PERSONALITY_SIZE));
      tell(fs, name, " is not a personality file", size);
      break;
    case Fault::invalid: tell(fs, name, ": ", r.reason); break;
    default: break;
  }
}

// The refusal in a box (a text of at most 59 characters, the detail below it),
// and as the final line's outcome, which stays in view once the screen is back.
void show_refusal(const Refusal& r) {
  char detail[BOX_COLUMNS];
  const char* text = nullptr;
  const char* why = r.reason;
  switch (r.fault) {
    case Fault::unreadable: text = "Cannot open the personality file."; break;
    case Fault::length:
      snprintf(detail, sizeof detail, "%ld bytes, not %u", static_cast<long>(r.length),
               static_cast<unsigned>(PERSONALITY_SIZE));
      text = "Not a personality file: wrong length.";
      why = detail;
      break;
    case Fault::invalid: {
      // A check's line can be longer than the 59 columns inside the frame: break
      // it at a blank. The rest is the second text, which the box wraps.
      char first[BOX_COLUMNS - 1];
      const size_t room = sizeof first - 1;
      size_t cut = strlen(r.reason);
      if (cut > room) {
        cut = room;
        while (cut > 0 && r.reason[cut] != ' ') --cut;
        if (cut == 0) cut = room;
      }
      memcpy(first, r.reason, cut);
      first[cut] = 0;
      const char* rest = r.reason + cut;
      while (*rest == ' ') ++rest;
      message_box(MESSAGE_ATTR, first, MSG_CONTINUE, rest[0] != 0 ? rest : nullptr);
      final_line_outcome("nothing programmed: ", final_line_keep(r.reason));
      return;
    }
    case Fault::image_unreadable: text = "Cannot open the image file."; break;
    case Fault::image_length:
      snprintf(detail, sizeof detail, "%ld bytes, not %u", static_cast<long>(r.length),
               static_cast<unsigned>(IMAGE_SIZE));
      text = "Not a radio image: wrong length.";
      why = detail;
      break;
    case Fault::image_checksum:
      text = "The image's checksum is wrong; nothing was written.";
      why = "--force writes it as it is.";
      break;
    case Fault::none: return;
  }
  message_box(MESSAGE_ATTR, text, MSG_CONTINUE, why);
  final_line_outcome("nothing programmed: ", text, " ", final_line_keep(why));
}

// Loads the image file `name` to restore into the image buffer and tests its
// checksum (unless `force`). Returns 1, or 0 with the reason in `r`.
int load_restore_image(FileSystem& fs, const char* name, bool force, Refusal& r) {
  r.fault = Fault::none;
  if (read_image_file(fs, name, image, &r.length) == 0) {
    r.fault = r.length < 0 ? Fault::image_unreadable : Fault::image_length;
    snprintf(r.reason, sizeof r.reason, "%s", fs.last_error());
    return 0;
  }
  if (!force && image_checksum_ok(image) == 0) {
    r.fault = Fault::image_checksum;
    return 0;
  }
  return 1;
}

int write_image_file(FileSystem& fs, const CommandLine& line) {
  const char* out = line.image;
  const char* name = line.personality;
  Refusal r;
  if (build_image(fs, name, FileMode::read, line.any_frequency, r) == 0) {
    say_refusal(fs, name, r);
    return RADWRITE_FAILED;
  }
  if (fs.replace(out, image, IMAGE_SIZE) == 0) {
    tell(fs, "cannot write image file ", out, ": ", fs.last_error());
    return RADWRITE_FAILED;
  }
  return RADWRITE_OK;
}

}  // namespace

void stamp_date(Personality& p) {
  DosDateTime now;
  pc_date_time(&now);
  char date[9];
  snprintf(date, sizeof date, "%02u/%02u/%02u", static_cast<unsigned>(now.month % 100),
           static_cast<unsigned>(now.day % 100), static_cast<unsigned>(now.year % 100));
  memcpy(p.last_programmed(), date, sizeof date);
}

void stamp_version(Personality& p, const char* version) {
  uint8_t* at = p.radio_software();
  size_t n = strnlen(version, 2);
  memcpy(at, version, n);
  at[n] = 0;
  at[2] = at[1];
  at[1] = '.';
}

namespace {

// The version as the stamp shows it, for the final line: "1.2".
const char* version_text(char* text) {
  text[0] = radio_version[0];
  text[1] = '.';
  text[2] = radio_version[1];
  text[3] = '\0';
  return radio_version[0] != '\0' ? text : "none reported";
}

// The backup within the link: the radio's image into the read-back buffer
// (free until the verify) and saved into `backup_name` (--backup). Returns 1
// when saved; 0 when it was not read or not saved, after saying so, or after a
// stop. The box and the final line name the backup file: where the old image
// goes, or where it could not be saved. Without a backup file (null:
// --keep-radio-bytes, a registered run) the image is only read. `observer`,
// when not null, is given the image read.
int back_up_radio(FileSystem& fs, const char* backup_name, int port, RunObserver* observer) {
  char where[128];  // a DOS path fits whole; a line without a screen holds 160
  if (backup_name != nullptr) snprintf(where, sizeof where, "into %s", backup_name);
  const int got =
      radio_backup(readback, IMAGE_SIZE, RADIO_TYPE, port, backup_name != nullptr ? where : nullptr);
  // A stop and a device gone away are told of by the caller.
  if (takeover_stop_requested() || serial_line_gone(port)) return 0;
  const char* failed = "nothing programmed: the radio's image could not be backed up";
  if (got < 0) {
    message_box(MESSAGE_ATTR, "Could not back up the radio; nothing was written.", MSG_CONTINUE);
    final_line_outcome(failed, backup_name != nullptr ? " into " : nullptr, backup_name);
    return 0;
  }
  if (observer != nullptr) observer->radio_image_read(readback);
  const int sound = image_checksum_ok(readback);
  if (backup_name == nullptr) {
    if (sound == 0) {
      message_box(MESSAGE_ATTR, "Warning: the radio's checksum is wrong.", MSG_STAND_BY);
      wait_seconds(1);
    }
    return 1;
  }
  if (fs.replace(backup_name, readback, IMAGE_SIZE) == 0) {
    message_box(MESSAGE_ATTR, "Could not save the backup; nothing was written.", MSG_CONTINUE,
                fs.last_error());
    final_line_outcome(failed, " into ", backup_name);
    final_line_note(final_line_keep(fs.last_error()));
    return 0;
  }
  // What the radio holds is kept as it is, even when it is not sound.
  final_line_note("the radio's old image", sound ? " is in " : " (wrong checksum) is in ",
                  backup_name);
  if (sound == 0) {
    message_box(MESSAGE_ATTR, "Warning: the radio's checksum is wrong; saved as read.",
                MSG_STAND_BY);
    wait_seconds(1);
  }
  return 1;
}

// The radio path: from the setup file to "G9" and the port given back.
// `line.personality` is the personality file, or with --restore the image file.
int program_radio(FileSystem& fs, const CommandLine& line, const char* setup, int) {
  const char* name = line.personality;
  const char* backup_name = line.backup;
  const bool restoring = line.restore != nullptr;
  Refusal r;
  if (restoring) {
    if (load_restore_image(fs, name, line.force, r) == 0) {
      show_refusal(r);
      return RADWRITE_FAILED;
    }
  } else {
    const PathKind kind = fs.path_kind(name);
    if (kind == PathKind::none) {
      message_box_about("Invalid file name.", MSG_CONTINUE, name, fs.last_error());
      final_line_outcome("nothing programmed: ", final_line_keep(fs.last_error()));
      return RADWRITE_FAILED;
    }
    // A device or a fifo is no personality, and its stamp would go nowhere.
    if (kind != PathKind::file) {
      char reason[32];
      snprintf(reason, sizeof reason, "%s, not a file", path_kind_text(kind));
      message_box_about("Cannot open the personality file.", MSG_CONTINUE, name, reason);
      final_line_outcome("nothing programmed: ", final_line_keep(reason));
      return RADWRITE_FAILED;
    }
    // An image built without a loaded, valid personality is never sent. The file
    // is only read here: a write-protected one still programs a radio, and only
    // its stamp fails.
    if (build_image(fs, name, FileMode::read, line.any_frequency, r) == 0) {
      show_refusal(r);
      return RADWRITE_FAILED;
    }
  }
  // A backup that could not be saved is refused before the radio is touched.
  if (backup_name != nullptr && fs.replaceable(backup_name) == 0) {
    message_box_about("Cannot save the backup; nothing was written.", MSG_CONTINUE,
                      backup_name, fs.last_error());
    final_line_outcome("nothing programmed: the backup cannot be saved: ",
                       final_line_keep(fs.last_error()));
    return RADWRITE_FAILED;
  }
  RunObserver* observer = line.observer;
  const int port = open_radio_port(fs, line.port, setup, "nothing programmed", observer);
  if (port < 0) return RADWRITE_FAILED;

  int status = RADWRITE_FAILED;
  bool verified = false;
  char version[4];
  int sent = 0;
  bool backed_up = true;
  if (backup_name == nullptr && !line.keep_radio_bytes && observer == nullptr) {
    sent = radio_write(image, IMAGE_SIZE, RADIO_TYPE, port);
  } else {
    backed_up = back_up_radio(fs, backup_name, port, observer) == 1;
    if (backed_up && !takeover_stop_requested()) {
      // What no personality sets stays as the radio has it; the verify then
      // compares against this merged image.
      if (line.keep_radio_bytes) {
        keep_radio_bytes(image, readback, channel_count(personality.channel_count_code()));
        final_line_note("the radio's own bytes were kept");
      }
      if (observer != nullptr) observer->writing(image);
      sent = radio_write_linked(image, IMAGE_SIZE, RADIO_TYPE, port);
    }
  }
  if (serial_line_gone(port)) {
    // Parts of the image may have gone out: the radio may hold some of them.
    status = radio_lines_sent > 0 ? RADWRITE_VERIFY_FAILED : RADWRITE_FAILED;
    tell_line_gone(port, radio_lines_sent > 0 ? "the radio may hold part of the image"
                                              : "nothing programmed");
  } else if (sent <= 0 || takeover_stop_requested()) {
    if (!takeover_stop_requested() && backed_up) {
      message_box(MESSAGE_ATTR, "Problem writing to radio.", MSG_CONTINUE);
      final_line_outcome("nothing programmed: the radio did not answer");
    }
  } else {
    status = RADWRITE_OK;
    wait_seconds(1);
    // After a stop nothing more is asked of the radio but to leave programming
    // mode, and the file keeps its old stamp; nor is a file stamped when the
    // device went away during the pause.
    if (serial_line_gone(port)) {
      status = RADWRITE_VERIFY_FAILED;
      tell_line_gone(port, "not verified");
    } else if (!takeover_stop_requested()) {
      // A restored image is the radio's own: no personality file to stamp.
      if (!restoring && personality_file_holds(fs, name, personality) == 0) {
        // Another program saved the file during the run: its version is kept.
        const char* changed = "the file was changed during the run; that version is kept";
        message_box_about("Could not update last date programmed.", MSG_CONTINUE, name, changed);
        final_line_note("the date stamp was not saved: ", changed);
      } else if (!restoring) {
        stamp_date(personality);
        stamp_version(personality, radio_version);
        if (save_personality(fs, name, personality) == 0) {
          message_box_about("Could not update last date programmed.", MSG_CONTINUE, name,
                            fs.last_error());
          final_line_note("the date stamp was not saved: ", final_line_keep(fs.last_error()));
        }
      }
      message_box(MESSAGE_ATTR, "Verifying.", MSG_STAND_BY);
      if (radio_verify(image, readback, IMAGE_SIZE, port, RADIO_TYPE) == 0) {
        status = RADWRITE_VERIFY_FAILED;
        if (serial_line_gone(port)) {
          tell_line_gone(port, "not verified");
        } else {
          if (!takeover_stop_requested()) {
            message_box(MESSAGE_ATTR, "Failed verify.", MSG_STAND_BY, radio_lost_note(port));
          }
          final_line_outcome("the radio did not take the image: verify failed");
        }
      } else {
        verified = true;
        if (observer != nullptr) observer->verified();
        final_line_outcome("programmed and verified (radio software ",
                           final_line_keep(version_text(version)), ")");
      }
    }
  }
  if (int signal = takeover_stop_requested()) {
    final_line_stopped(signal, verified                   ? "programmed and verified before the stop"
                               : status != RADWRITE_FAILED ? "the image was sent but not verified"
                               : radio_lines_sent > 0  ? "the radio may hold part of the image"
                                                       : "nothing programmed");
  }
  // The pause gives the radio time before it is told to leave programming mode;
  // a device that is gone takes nothing more.
  if (!serial_line_gone(port)) wait_seconds(2);
  tell_line_dropped(port);
  radio_end(port);
  comm_close(port + 1);
  return status;
}

}  // namespace

int radwrite_main(int argc, char** argv, FileSystem& fs, CursesKit* kit) {
  return radwrite_observed_main(argc, argv, fs, kit, nullptr);
}

int radwrite_observed_main(int argc, char** argv, FileSystem& fs, CursesKit* kit,
                           RunObserver* observer) {
  static const char KEEP_MISUSE[] = "--keep-radio-bytes works with a radio and a personality file";
  CommandLine line = read_command_line(argc, argv, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
  line.observer = observer;
  // What the radio options ask must make sense together.
  const char* misuse = nullptr;
  if (line.command == Command::image) {
    if (line.backup != nullptr || line.restore != nullptr || line.force) {
      misuse = "--backup, --restore and --force work with a radio, and --image uses none";
    } else if (line.keep_radio_bytes) {
      misuse = KEEP_MISUSE;
    }
  } else if (line.command == Command::radio) {
    if (line.restore != nullptr && line.personality != nullptr) {
      misuse = "--restore writes an image file, not a personality file";
    } else if (line.restore != nullptr && line.any_frequency) {
      misuse = "--any-frequency checks a personality, and --restore writes an image";
    } else if (line.restore != nullptr && line.keep_radio_bytes) {
      misuse = KEEP_MISUSE;
    } else if (line.force && line.restore == nullptr) {
      misuse = "--force goes only with --restore";
    }
  }
  if (misuse != nullptr) {
    say_command_line_mistake(fs, "radwrite", misuse);
    return RADWRITE_USAGE;
  }
  // The setup file beside the program: a radio run reads it, and --help and
  // --ports name it.
  const char* setup = line.command != Command::image &&
                              setup_file_path(fs, argv[0], setup_path, sizeof setup_path)
                          ? setup_path
                          : nullptr;
  if (line.command == Command::image || line.command == Command::radio) {
    // No file the run writes may be one it reads or another it writes: the
    // stamp goes into the personality file, and into nothing else.
    const RunFile files[] = {
        {line.restore != nullptr ? "--restore" : "the personality file",
         line.restore != nullptr ? line.restore : line.personality,
         static_cast<uint8_t>(line.command == Command::radio && line.restore == nullptr)},
        {"the setup file", setup, 0},
        {"--image", line.image, 1},
        {"--trace", line.trace, 1},
        {"--backup", line.backup, 1},
    };
    if (files_apart(fs, "radwrite", files, sizeof files / sizeof files[0]) == 0) {
      return RADWRITE_USAGE;
    }
  }
  if (line.any_frequency && (line.command == Command::radio || line.command == Command::image)) {
    tell(fs, "--any-frequency: frequencies outside the band are not refused");
  }
  switch (line.command) {
    case Command::help:
      return show_usage(fs, setup, USAGE, USAGE_REST) ? RADWRITE_OK : RADWRITE_FAILED;
    case Command::version:
      return file_write_text(fs, fs.standard_output(), "radwrite " SUITE_VERSION "\n")
                 ? RADWRITE_OK
                 : RADWRITE_FAILED;
    case Command::usage: return refuse_command_line(fs, "radwrite", line, OPTIONS,
                                                    sizeof OPTIONS / sizeof OPTIONS[0], RADWRITE_USAGE);
    case Command::ports: return list_ports(fs, "radwrite", line, setup, RADWRITE_OK, RADWRITE_FAILED);
    case Command::image: return final_status(write_image_file(fs, line));
    case Command::radio: break;
  }
  // With --restore the run works on the image file.
  if (line.restore != nullptr) line.personality = line.restore;
  return run_radio_work(fs, kit, "radwrite", line, setup, "Must specify filename",
                        RADWRITE_FAILED, program_radio);
}

const OptionSpec* radwrite_options(uint8_t* count) {
  *count = sizeof OPTIONS / sizeof OPTIONS[0];
  return OPTIONS;
}
