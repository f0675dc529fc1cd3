// perprint: loads one personality file and writes its report to standard
// output or to a report file.
#include "print/perprint_main.h"

#include <string.h>

#include "personality/personality.h"
#include "print/report.h"

namespace {

const char USAGE[] =
    "Usage: perprint [--] PERSONALITY-FILE [REPORT-FILE]\n"
    "Prints a radio personality file as a plain-text report, to standard output\n"
    "or, when REPORT-FILE is given, into that file (created or replaced).\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the suite's version\n"
    "  --         the next argument is a file name, even if it starts with -\n"
    "\n"
    "Exit status: 0 when the report was written, 1 when it was not, 2 for a bad\n"
    "command line.\n";

void error_line(FileSystem& fs, const char* what, const char* name, const char* reason) {
  FileHandle err = fs.standard_error();
  file_write_text(fs, err, "perprint: ");
  file_write_text(fs, err, what);
  file_write_text(fs, err, name);
  if (reason != nullptr) {
    file_write_text(fs, err, ": ");
    file_write_text(fs, err, reason);
  }
  file_write_text(fs, err, "\n");
}

Personality personality;

}  // namespace

int perprint_main(int argc, char** argv, FileSystem& fs) {
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "--help") == 0) {
    return file_write_text(fs, fs.standard_output(), USAGE) ? PERPRINT_OK : PERPRINT_FAILED;
  }
  if (argc > 1 && strcmp(argv[1], "--version") == 0) {
    return file_write_text(fs, fs.standard_output(), "perprint " SUITE_VERSION "\n") ? PERPRINT_OK
                                                                                    : PERPRINT_FAILED;
  }
  if (argc > 1 && strcmp(argv[1], "--") == 0) {
    first = 2;
  } else if (argc > 1 && strncmp(argv[1], "--", 2) == 0) {
    error_line(fs, "unknown option ", argv[1], nullptr);
    file_write_text(fs, fs.standard_error(), USAGE);
    return PERPRINT_USAGE;
  }
  if (argc <= first) {
    file_write_text(fs, fs.standard_error(), "perprint: no personality file named\n");
    file_write_text(fs, fs.standard_error(), USAGE);
    return PERPRINT_USAGE;
  }
  const char* name = argv[first];
  const char* report_name = argc > first + 1 ? argv[first + 1] : nullptr;

  int32_t length = 0;
  if (load_personality(fs, name, FileMode::read, personality, &length) == 0) {
    error_line(fs, "cannot read ", name, fs.last_error());
    return PERPRINT_FAILED;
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
  int written = valid ? print_report(fs, out, name, personality) : print_invalid(fs, out, name);
  if (report_name != nullptr && fs.close(out) == 0) written = 0;
  if (written == 0) {
    error_line(fs, "cannot write the report to ",
               report_name != nullptr ? report_name : "standard output", fs.last_error());
    return PERPRINT_FAILED;
  }
  return valid ? PERPRINT_OK : PERPRINT_FAILED;
}
