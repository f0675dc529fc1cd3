// What radwrite and radread share around their own work: reading the command
// line, one-line messages of the offline paths, and the frame of a radio run
// (the screen, the driver's messages, the link transcript, a stop by signal).
#pragma once

#include <stdint.h>

#include "frame/command_line.h"
#include "platform/curses_kit.h"
#include "platform/file.h"
#include "frame/run_observer.h"

enum class Command : uint8_t {
  help,     // --help or -h
  version,  // --version
  image,    // --image FILE PERSONALITY
  usage,    // a command line not understood: `bad` or `complaint` says why
  ports,    // --ports
  radio,    // [--trace LOG] [PERSONALITY]
};

// The options of the radio programs, by id; each program's table holds those it
// understands.
enum : uint8_t {
  OPT_HELP,
  OPT_VERSION,
  OPT_TRACE,
  OPT_IMAGE,
  OPT_BACKUP,      // radwrite --backup FILE, radread --save-image FILE
  OPT_RESTORE,     // radwrite --restore IMAGE-FILE
  OPT_FORCE,       // radwrite --force
  OPT_ANY_FREQUENCY,  // radwrite --any-frequency
  OPT_PORTS,       // --ports: the serial devices there are
  OPT_KEEP_RADIO_BYTES,  // radwrite --keep-radio-bytes
  OPT_PORT,        // --port DEVICE: the port of this run
  OPT_KEEP_TEXT,   // radread --keep-text
};

struct CommandLine {
  Command command;
  const char* image;        // Command::image: the image file
  const char* personality;  // the personality file; null when none was named
  const char* trace;        // --trace LOG, or null
  Arg bad;                  // Command::usage: the argument refused, when its kind is not end
  const char* complaint;    // Command::usage otherwise: what is wrong, completed by `detail`
  const char* detail;       // or null
  const char* taken;        // or the last argument, taken as the value of option `detail`
  const char* backup;       // --backup or --save-image: the image file to save, or null
  const char* restore;      // --restore: the image file to write, or null
  bool force;               // --force
  bool any_frequency;       // --any-frequency (radwrite): the band check is skipped
  bool keep_radio_bytes;    // --keep-radio-bytes (radwrite): the radio's own bytes stay
  RunObserver* observer;    // told of the run (a registered one), or null; not an option
  const char* port;         // --port DEVICE, or null
  bool keep_text;           // --keep-text (radread): the old file's radio text is kept
};

// Options and the one operand in any order; a second operand is refused.
CommandLine read_command_line(int argc, char** argv, const OptionSpec* options, uint8_t count);

// For Command::usage: the complaint as one line on standard error, with the
// nearest option of `options` to an unknown one and where to read the usage.
// Returns `status`.
int refuse_command_line(FileSystem& fs, const char* program, const CommandLine& line,
                        const OptionSpec* options, uint8_t count, int status);

// Reads the radio image file `name` (exactly IMAGE_SIZE bytes) into `image`
// (at least IMAGE_SIZE bytes). Returns 1; or 0 with `*length` the file's length
// when it is another, or -1 when the file cannot be opened or read (the reason
// is then in fs.last_error()).
int read_image_file(FileSystem& fs, const char* name, uint8_t* image, int32_t* length);

// Writes "program: " and the parts that are not null as one line on standard error.
void say(FileSystem& fs, const char* program, const char* a, const char* b = nullptr,
         const char* c = nullptr, const char* d = nullptr);

// A box of `type` with `text` and the second text "name: reason" (or the name
// alone when `reason` is null), wrapped within the frame.
void message_box_about(const char* text, int type, const char* name, const char* reason);

// The port index of a run (0 = COM1, 1 = COM2) and why it is that one, in `*why`:
// "--port" with `port` (the program's main has put that device on COM1; a PC
// takes COM1 or COM2 by name), else byte 10 of the first setup file found from
// `setup` (read_setup_file), `*why` its path, or null when none was found (COM1,
// after the box "Cannot open setup file." unless `quiet`). -1 when `port` names
// no port of this PC (pc_serial_error() says why; unless `quiet` the box
// "Failed to initialize Comm Port." has said it).
int run_port(FileSystem& fs, const char* port, const char* setup, int quiet, const char** why);

// --help of a radio program on standard output: `top`, how the port of a run is
// chosen with the setup file's places in the order they are looked in (`setup`
// first, the one beside the program), and `rest`. Returns 0 when it could not
// be written.
int show_usage(FileSystem& fs, const char* setup, const char* top, const char* rest);

// Command::ports: the machine's serial ports (platform/pc.h) on standard output,
// the one a run of `program` with `line`'s options would use marked, and why it
// is that one: --port, the setup file (by its path) or none found. Returns `ok`,
// or `failed` when they could not be written.
int list_ports(FileSystem& fs, const char* program, const CommandLine& line, const char* setup,
               int ok, int failed);
// The serial device of `port` went away in the middle of the work: the box
// "The serial device went away." naming it, and the final line's outcome
// "`what`: the serial device NAME went away".
void tell_line_gone(int port, const char* what);
// The device behind `port` sent faster than the line carries: how many
// characters were dropped, as a transcript line and a note of the final line.
// Nothing when none were.
void tell_line_dropped(int port);

// `status`, or 128 + the signal when the run was stopped by one.
int final_status(int status);

// The program's own work with the radio, the screen open: `line` is its command
// line with all its options (`line.personality` is the file it works on),
// `setup` the setup file's path (null when none was found beside the program),
// `terminal` 1 with a screen. Returns the exit status.
using RadioWork = int (*)(FileSystem& fs, const CommandLine& line, const char* setup, int terminal);

// Runs a radio program's Command::radio: opens the screen for `program`,
// connects the serial driver's messages to it, opens the transcript, and runs
// `work`; without a personality named it beeps twice on standard output, shows
// `no_name` and returns `failed`. Returns `work`'s status, or 128 + the signal
// when the run was stopped by one. The line's observer, when there is one, is
// told of the end (RunObserver::ended) before the final line is written.
int run_radio_work(FileSystem& fs, CursesKit* kit, const char* program, const CommandLine& line,
                   const char* setup, const char* no_name, int failed, RadioWork work);

// Takes over the radio's serial port: the one --port `port` names, or else the
// one the setup file `setup` names (COM1 when it is null or cannot be read), as
// run_port. Returns the port's index (0 = COM1);
// or -1 when a stop came first or the port cannot be taken over, with the final
// line's outcome saying so after `nothing` ("nothing programmed", "not saved").
// The caller gives the port back with radio_end and comm_close(port + 1).
// `observer`, when not null, is asked first (RunObserver::link_begins) and may
// refuse the run: -1 then too, the port untouched.
int open_radio_port(FileSystem& fs, const char* port, const char* setup, const char* nothing,
                    RunObserver* observer);
