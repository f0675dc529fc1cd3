// What radwrite and radread share around their own work.
#include "frame/program_frame.h"

#include <stdio.h>
#include <string.h>

#include "personality/image.h"
#include "personality/setup.h"
#include "platform/pc.h"
#include "platform/takeover.h"
#include "frame/final_line.h"
#include "screen/screen.h"
#include "serial/trace.h"
#include "serial/uart.h"

// Turns the arguments into a CommandLine and supplies the steps around a radio program's own work.
// The command set here tells the caller whether to refuse, show usage, list ports or start a radio
// run. run_radio_work brackets the work with screen, driver messages and transcript; inside it,
// open_radio_port picks the port through run_port, which list_ports also uses, so the listing
// names the port a run would take. Results gather in the final line, written after the screen has
// closed, and final_status lets a stop signal override the exit status.
CommandLine read_command_line(int argc, char** argv, const OptionSpec* options, uint8_t count) {
  // The values follow the order of CommandLine's fields, so a field added there needs its place
  // here. `bad` with kind end means that no argument was refused, which refuse_command_line relies
  // on.
  CommandLine line = {Command::radio, nullptr, nullptr, nullptr, {ArgKind::end, 0, nullptr},
                      nullptr, nullptr, nullptr, nullptr, nullptr, false, false, false, nullptr, nullptr, false};
  bool help = false, version = false, ports = false;
  // The option that took the last argument as its value: with no personality
  // file left, that argument was most likely meant to be it.
  const char* took_last = nullptr;
  const char* last = argc > 1 ? argv[argc - 1] : nullptr;
  ArgReader reader(argc, argv, options, count);
  for (Arg arg = reader.next(); arg.kind != ArgKind::end; arg = reader.next()) {
    // Compares addresses, not characters: it holds only when the value is the very last element of
    // argv, not when an equal text stood earlier.
    if (arg.kind == ArgKind::option && arg.text != nullptr && arg.text == last) {
      for (uint8_t i = 0; i < count; ++i) {
        if (options[i].id == arg.id) took_last = options[i].name;
      }
    }
    if (arg.kind == ArgKind::operand) {
      if (line.personality != nullptr) {
        line.command = Command::usage;
        line.complaint = "one personality file only, not also ";
        line.detail = arg.text;
        return line;
      }
      line.personality = arg.text;
      continue;
    }
    // The first refusal ends the reading, so "--help --bogus" is a usage error and not a request
    // for help.
    if (arg.kind != ArgKind::option) {
      line.command = Command::usage;
      line.bad = arg;
      return line;
    }
    switch (arg.id) {
      case OPT_HELP: help = true; break;
      case OPT_VERSION: version = true; break;
      case OPT_TRACE: line.trace = arg.text; break;
      case OPT_IMAGE: line.image = arg.text; break;
      case OPT_BACKUP: line.backup = arg.text; break;
      case OPT_RESTORE: line.restore = arg.text; break;
      case OPT_FORCE: line.force = true; break;
      case OPT_ANY_FREQUENCY: line.any_frequency = true; break;
      case OPT_PORTS: ports = true; break;
      case OPT_KEEP_RADIO_BYTES: line.keep_radio_bytes = true; break;
      case OPT_PORT: line.port = arg.text; break;
      case OPT_KEEP_TEXT: line.keep_text = true; break;
      default: break;
    }
  }
  // Decided after the loop, so that the order typed does not matter: help wins over version,
  // version over --ports, and --ports over --image.
  if (help) {
    line.command = Command::help;
  } else if (version) {
    line.command = Command::version;
  } else if (ports) {
    line.command = Command::ports;
    // --port is not refused here, since list_ports uses it to tell which port a run would take.
    if (line.personality != nullptr || line.image != nullptr || line.trace != nullptr ||
        line.backup != nullptr || line.restore != nullptr) {
      line.command = Command::usage;
      line.complaint = "--ports lists the serial devices, and takes no file";
    }
  } else if (line.image != nullptr) {
    // Stays usage unless both checks below pass; only then does the command become image.
    line.command = Command::usage;
    if (line.personality == nullptr) {
      line.complaint = "--image needs an image file and a personality file";
    } else if (line.trace != nullptr || line.port != nullptr) {
      line.complaint = "--trace and --port are for a radio link, and --image uses none";
    } else {
      line.command = Command::image;
    }
  } else if (line.personality == nullptr && line.restore == nullptr && took_last != nullptr) {
    // For "--trace T.per" the reader gives T.per as the trace, leaving no personality; the
    // complaint becomes "no personality file left: --trace took T.per as its value". Without such
    // an option the command stays radio, and run_radio_work reports the missing name in a box.
    line.command = Command::usage;
    line.complaint = "no personality file left: ";
    line.detail = took_last;
    line.taken = last;
  }
  return line;
}

int refuse_command_line(FileSystem& fs, const char* program, const CommandLine& line,
                        const OptionSpec* options, uint8_t count, int status) {
  if (line.bad.kind != ArgKind::end) {
    say_bad_argument(fs, program, line.bad, options, count);
  } else {
    say_command_line_mistake(fs, program, line.complaint, line.detail,
                             line.taken != nullptr ? " took " : nullptr, line.taken,
                             line.taken != nullptr ? " as its value" : nullptr);
  }
  return status;
}

int read_image_file(FileSystem& fs, const char* name, uint8_t* image, int32_t* length) {
  *length = -1;
  FileHandle file = fs.open(name, FileMode::read);
  if (file == NO_FILE) return 0;
  *length = fs.length(file);
  // A file of any other length is not read at all, so `image` keeps what it held.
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
    if (part != nullptr) file_write_shown(fs, err, part);
  }
  file_write_text(fs, err, "\n");
}

int run_radio_work(FileSystem& fs, CursesKit* kit, const char* program, const CommandLine& line,
                   const char* setup, const char* no_name, int failed, RadioWork work) {
  int terminal = screen_open(kit, fs, program);
  serial_set_message_box(message_box);
  final_line_begin(program, line.personality);
  // Holds for the two paths that never reach `work`: no personality, or a trace file that cannot
  // be created. Neither sets an outcome, so final_line_write prints nothing for them.
  int status = failed;
  if (line.personality == nullptr) {
    file_write_text(fs, fs.standard_output(), "\a\a");
    message_box(MESSAGE_ATTR, no_name, MSG_CONTINUE);
  } else if (line.trace != nullptr && trace_open(fs, line.trace) == 0) {
    message_box(MESSAGE_ATTR, "Cannot create the trace file.", MSG_CONTINUE, fs.last_error());
  } else {
    status = work(fs, line, setup, terminal);
  }
  // Every path comes through here. The driver is disconnected from message_box before the screen
  // closes, so that it cannot draw a box on a screen already given back.
  trace_close();
  serial_set_message_box(nullptr);
  screen_close();
  if (line.observer != nullptr) line.observer->ended(final_status(status));
  // Said after the screen is back, so that it stays in view (and is the last line
  // of a log): what the run did, in one line.
  final_line_write(fs);
  return final_status(status);
}

int run_port(FileSystem& fs, const char* port, const char* setup, int quiet, const char** why) {
  if (port != nullptr) {
    *why = "--port";
    const int index = pc_serial_port_named(port);
    if (index < 0 && quiet == 0) {
      message_box_about("Failed to initialize Comm Port.", MSG_CONTINUE, port, pc_serial_error());
    }
    return index;
  }
  return read_setup_file(fs, setup, quiet, why);
}

int show_usage(FileSystem& fs, const char* setup, const char* top, const char* rest) {
  FileHandle out = fs.standard_output();
  int ok = file_write_text(fs, out, top);
  // `&=` does not short-circuit: after a failed write the remaining texts are still tried, and the
  // failure stays in `ok`.
  ok &= file_write_text(fs, out, pc_serial_port_help(0));
  const char* place = setup != nullptr ? setup : "(beside the program)";
  // The first round prints `setup` or its substitute; the later ones print fs.setup_place(0), (1)
  // and so on until it gives null.
  for (int n = 0; place != nullptr; place = fs.setup_place(n++)) {
    ok &= file_write_text(fs, out, "  ");
    ok &= file_write_text(fs, out, place);
    ok &= file_write_text(fs, out, "\n");
  }
  ok &= file_write_text(fs, out, pc_serial_port_help(1));
  return ok & file_write_text(fs, out, rest);
}

int open_radio_port(FileSystem& fs, const char* port_name, const char* setup, const char* nothing,
                    RunObserver* observer) {
  const char* why = nullptr;
  const int port = run_port(fs, port_name, setup, 0, &why);
  if (port < 0) {
    final_line_outcome(nothing, ": the serial port cannot be taken over: ", port_name);
    final_line_note(pc_serial_error());
    return -1;
  }
  // Checked before the observer and the port are touched, so a stop requested by now leaves both
  // alone.
  if (int signal = takeover_stop_requested()) {
    final_line_stopped(signal, nothing);
    return -1;
  }
  // The onlooker's record (the register) comes before the radio, or no run.
  if (observer != nullptr && observer->link_begins(port) == 0) return -1;
  // comm_open counts ports from 1, while `port` is an index from 0: COM1 is index 0 and is opened
  // as 1.
  if (comm_open(port + 1) == 0) {
    final_line_outcome(nothing, ": the serial port cannot be taken over: ",
                       comm_open_failure(port + 1));
    return -1;
  }
  return port;
}

void message_box_about(const char* text, int type, const char* name, const char* reason) {
  // The box wraps the second text within its frame.
  char detail[160];
  // Longer text is cut to 159 characters. `name` must not be null; `reason` may be.
  snprintf(detail, sizeof detail, "%s%s%s", name, reason != nullptr ? ": " : "",
           reason != nullptr ? reason : "");
  message_box(MESSAGE_ATTR, text, type, detail);
}

int list_ports(FileSystem& fs, const char* program, const CommandLine& line, const char* setup,
               int ok, int failed) {
  const char* why = nullptr;
  // Quiet, so a port that cannot be used is reported by `say` on standard error instead of in a
  // box.
  const int port = run_port(fs, line.port, setup, 1, &why);
  if (port < 0) {
    say(fs, program, line.port, ": ", pc_serial_error());
    return failed;
  }
  FileHandle out = fs.standard_output();
  const char com[] = {'C', 'O', 'M', port == 1 ? '2' : '1', '\0'};
  // Joined after the list, this reads for example "radwrite would use COM1 (--port)". A null `why`
  // is tested first, as it means that no setup file was found and COM1 is the default.
  const char* parts[] = {pc_serial_port_list(port == 1 ? 1 : 0), "\n", program, " would use ", com,
                         why == nullptr          ? " (no setup file found"
                         : line.port != nullptr ? " ("
                                                : " (setup file ",
                         why != nullptr ? why : "", ")\n"};
  for (const char* part : parts) {
    if (file_write_text(fs, out, part) == 0) return failed;
  }
  return ok;
}

void tell_line_gone(int port, const char* what) {
  const char* device = serial_device_name(port);
  message_box_about("The serial device went away.", MSG_CONTINUE, device, nullptr);
  final_line_outcome(what, ": the serial device ", device, " went away");
}

void tell_line_dropped(int port) {
  const uint32_t dropped = serial_line_dropped(port);
  if (dropped == 0) return;
  // Enough for the largest 32-bit count, 4294967295: ten digits and the NUL.
  char count[12];
  snprintf(count, sizeof count, "%lu", static_cast<unsigned long>(dropped));
  trace_overrun(port, count);
  // `count` is gone when this returns, and notes are held by pointer, hence the kept copy. The
  // call must come before final_line_write to be seen.
  final_line_note(final_line_keep(count), " characters dropped: the serial device sent faster than the line");
}

// A signal replaces even a successful status: SIGINT (2) gives 130, SIGTERM (15) gives 143.
int final_status(int status) {
  int signal = takeover_stop_requested();
  return signal != 0 ? 128 + signal : status;
}
