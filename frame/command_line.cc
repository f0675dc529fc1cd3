// Reading a program's command line as GNU programs do.
#include "frame/command_line.h"

#include <string.h>

namespace {

// The table entry whose long name is `arg` up to its end or its '=', or -1.
int find_long(const OptionSpec* options, uint8_t count, const char* arg, const char** value) {
  const char* eq = strchr(arg, '=');
  size_t length = eq != nullptr ? static_cast<size_t>(eq - arg) : strlen(arg);
  for (uint8_t i = 0; i < count; ++i) {
    if (strlen(options[i].name) == length && strncmp(options[i].name, arg, length) == 0) {
      *value = eq != nullptr ? eq + 1 : nullptr;
      return i;
    }
  }
  return -1;
}

int find_letter(const OptionSpec* options, uint8_t count, const char* arg) {
  if (arg[1] == 0 || arg[2] != 0) return -1;
  for (uint8_t i = 0; i < count; ++i) {
    if (options[i].letter != 0 && options[i].letter == arg[1]) return i;
  }
  return -1;
}

}  // namespace

Arg ArgReader::next() {
  if (at_ >= argc_) return Arg{ArgKind::end, 0, nullptr};
  const char* arg = argv_[at_++];
  if (options_done_ || arg[0] != '-') return Arg{ArgKind::operand, 0, arg};
  if (strcmp(arg, "--") == 0) {
    options_done_ = true;
    return next();
  }
  const char* value = nullptr;
  int i = arg[1] == '-' ? find_long(options_, count_, arg, &value) : find_letter(options_, count_, arg);
  if (i < 0) return Arg{ArgKind::unknown, 0, arg};
  const OptionSpec& o = options_[i];
  const uint32_t bit = 1UL << (i & 31);
  if ((seen_ & bit) != 0 && (o.flags & OPTION_REPEATABLE) == 0) {
    return Arg{ArgKind::repeated, o.id, o.name};
  }
  seen_ |= bit;
  if ((o.flags & OPTION_VALUE) == 0) {
    if (value != nullptr) return Arg{ArgKind::stray_value, o.id, o.name};
    return Arg{ArgKind::option, o.id, nullptr};
  }
  if (value == nullptr) {
    if (at_ >= argc_) return Arg{ArgKind::no_value, o.id, o.name};
    value = argv_[at_++];
  }
  return Arg{ArgKind::option, o.id, value};
}

void say_bad_argument(FileSystem& fs, const char* program, const Arg& arg) {
  const char* before = nullptr;
  const char* after = "";
  switch (arg.kind) {
    case ArgKind::unknown: before = "unknown option "; break;
    case ArgKind::no_value: before = "option "; after = " needs a value"; break;
    case ArgKind::repeated: before = "option "; after = " given twice"; break;
    case ArgKind::stray_value: before = "option "; after = " takes no value"; break;
    case ArgKind::option:
    case ArgKind::operand:
    case ArgKind::end: return;
  }
  FileHandle err = fs.standard_error();
  file_write_text(fs, err, program);
  file_write_text(fs, err, ": ");
  file_write_text(fs, err, before);
  file_write_text(fs, err, arg.text);
  file_write_text(fs, err, after);
  file_write_text(fs, err, "\n");
}
