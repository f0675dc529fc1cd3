// perprint: loads one personality file and writes its report to standard
// output or to a report file.
#include "print/perprint_main.h"

#include <string.h>

#include "personality/personality.h"
#include "frame/command_line.h"
#include "print/report.h"

namespace {

// Takes one run from the command line to an exit status. perprint_main reads the arguments,
// answers help or version, checks that the named files differ and loads the personality. After
// that it looks at what the report would replace, and opens the report file last. That order
// matters: a run refused by one of these checks leaves an existing report untouched. Failures go
// to standard error as one line, through error_line or the shared command-line helpers.
const char USAGE[] =
    "Usage: perprint [--] PERSONALITY-FILE [REPORT-FILE]\n"
    "Prints a radio personality file as a plain-text report, to standard output\n"
    "or, when REPORT-FILE is given, into that file (created or replaced; never\n"
    "a personality file of 4104 bytes). REPORT-FILE may be a printer device.\n"
    "\n"
    "  -h, --help  show this text\n"
    "  --version   show the suite's version\n"
    "  --          what follows are file names, even if they start with -\n"
    "Options may come before or after the file names.\n"
    "\n"
    "Exit status: 0 when the report was written, 1 when it was not, 2 for a bad\n"
    "command line.\n";

// `what` is written as it stands and must bring its own trailing space; `name` and `reason` go
// through file_write_shown. "cannot read ", "P" and "Is a directory" give "perprint: cannot read
// P: Is a directory". A null reason leaves out the colon too.
void error_line(FileSystem& fs, const char* what, const char* name, const char* reason) {
  FileHandle err = fs.standard_error();
  file_write_text(fs, err, "perprint: ");
  file_write_text(fs, err, what);
  file_write_shown(fs, err, name);
  if (reason != nullptr) {
    file_write_text(fs, err, ": ");
    file_write_shown(fs, err, reason);
  }
  file_write_text(fs, err, "\n");
}

// Static, so its 4104 bytes stay off the stack; each run loads into this same object.
Personality personality;

enum : uint8_t { OPT_HELP, OPT_VERSION };
// The ids come back in arg.id. A new option needs its own branch in the loop below, whose last
// else takes any id but OPT_HELP for the version.
const OptionSpec OPTIONS[] = {
    {"--help", 'h', OPT_HELP, 0},
    {"--version", 0, OPT_VERSION, 0},
};

}  // namespace

int perprint_main(int argc, char** argv, FileSystem& fs) {
  const char* name = nullptr;
  const char* report_name = nullptr;
  bool help = false, version = false;
  ArgReader reader(argc, argv, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
  // The loop reads to the end before anything is acted on, so `--help --colour` is still a usage
  // error.
  for (Arg arg = reader.next(); arg.kind != ArgKind::end; arg = reader.next()) {
    if (arg.kind == ArgKind::operand) {
      if (name == nullptr) {
        name = arg.text;
      } else if (report_name == nullptr) {
        report_name = arg.text;
      } else {
        say_command_line_mistake(fs, "perprint",
                                 "one personality file and one report file only, not also ",
                                 arg.text);
        return PERPRINT_USAGE;
      }
    } else if (arg.kind != ArgKind::option) {
      say_bad_argument(fs, "perprint", arg, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
      return PERPRINT_USAGE;
    } else if (arg.id == OPT_HELP) {
      help = true;
    } else {
      version = true;
    }
  }
  if (help) {
    return file_write_text(fs, fs.standard_output(), USAGE) ? PERPRINT_OK : PERPRINT_FAILED;
  }
  if (version) {
    return file_write_text(fs, fs.standard_output(), "perprint " SUITE_VERSION "\n") ? PERPRINT_OK
                                                                                    : PERPRINT_FAILED;
  }
  if (name == nullptr) {
    say_command_line_mistake(fs, "perprint", "no personality file named");
    return PERPRINT_USAGE;
  }

  // A report never takes the place of a personality: not of the one printed,
  // nor of any other (a file of exactly a personality's size).
  const RunFile files[] = {{"the personality file", name, 0}, {"the report", report_name, 1}};
  // This comes before any open for writing: creating the report over its own input would destroy
  // the personality before it was read.
  if (files_apart(fs, "perprint", files, 2) == 0) return PERPRINT_USAGE;

  int32_t length = 0;
  // A wrong length is no load failure: the call succeeds, and `length` is judged further down to
  // choose between the two reports.
  if (load_personality(fs, name, FileMode::read, personality, &length) == 0) {
    error_line(fs, "cannot read ", name, fs.last_error());
    return PERPRINT_FAILED;
  }

  if (report_name != nullptr && fs.path_kind(report_name) == PathKind::file) {
    FileHandle old = fs.open(report_name, FileMode::read);
    // The -1 can't equal PERSONALITY_SIZE, so an old file that won't open for reading goes on to
    // the create step, which reports its own error.
    const int32_t old_length = old != NO_FILE ? fs.length(old) : -1;
    if (old != NO_FILE) fs.close(old);
    if (old_length == PERSONALITY_SIZE) {
      error_line(fs, "", report_name, "is a personality file (4104 bytes); not replaced by a report");
      return PERPRINT_FAILED;
    }
  }

  FileHandle out = fs.standard_output();
  if (report_name != nullptr) {
    out = fs.open(report_name, FileMode::create_text);
    if (out == NO_FILE) {
      error_line(fs, "cannot create report file ", report_name, fs.last_error());
      return PERPRINT_FAILED;
    }
  }

  bool valid = length == PERSONALITY_SIZE;
  // On a terminal the file's texts cannot reach it as control sequences.
  const int terminal = report_name == nullptr ? fs.is_terminal(out) : 0;
  int written = valid ? print_report(fs, out, name, personality, terminal)
                      : print_invalid(fs, out, name, terminal);
  // A failed close counts as a failed write. Standard output is not closed here.
  if (report_name != nullptr && fs.close(out) == 0) written = 0;
  if (written == 0) {
    error_line(fs, "cannot write the report to ",
               report_name != nullptr ? report_name : "standard output", fs.last_error());
    return PERPRINT_FAILED;
  }
  // An invalid personality gives status 1 even though its two lines were written.
  return valid ? PERPRINT_OK : PERPRINT_FAILED;
}
