// Reading a program's command line as GNU programs do.
#include "frame/command_line.h"

#include <string.h>

namespace {

// The table entry whose long name is `arg` up to its end or its '=', or -1.
int find_long(const OptionSpec* options, uint8_t count, const char* arg, const char** value) {
  const char* eq = strchr(arg, '=');
  size_t length = eq != nullptr ? static_cast<size_t>(eq - arg) : strlen(arg);
  for (uint8_t i = 0; i < count; ++i) {
    // Names are stored with their dashes and must match in full: "--verb" does not find
    // "--verbose", while "--log=x" is compared over its first five characters.
    if (strlen(options[i].name) == length && strncmp(options[i].name, arg, length) == 0) {
      *value = eq != nullptr ? eq + 1 : nullptr;
      return i;
    }
  }
  return -1;
}

// Takes only a dash and one letter. Joined letters such as "-ab" give -1, which the reader reports
// as unknown. Testing arg[1] first keeps arg[2] from being read past the end of a lone "-".
int find_letter(const OptionSpec* options, uint8_t count, const char* arg) {
  if (arg[1] == 0 || arg[2] != 0) return -1;
  for (uint8_t i = 0; i < count; ++i) {
    if (options[i].letter != 0 && options[i].letter == arg[1]) return i;
  }
  return -1;
}

}  // namespace

// Each call uses up one argument, or two when an option's value stands apart. Once the arguments
// run out, every further call gives `end` again.
Arg ArgReader::next() {
  if (at_ >= argc_) return Arg{ArgKind::end, 0, nullptr};
  const char* arg = argv_[at_++];
  if (options_done_ || arg[0] != '-') return Arg{ArgKind::operand, 0, arg};
  if (strcmp(arg, "--") == 0) {
    // Set before the call below, so that call goes no deeper: what follows "--" is an operand even
    // if it begins with a dash.
    options_done_ = true;
    return next();
  }
  const char* value = nullptr;
  int i = arg[1] == '-' ? find_long(options_, count_, arg, &value) : find_letter(options_, count_, arg);
  if (i < 0) return Arg{ArgKind::unknown, 0, arg};
  const OptionSpec& o = options_[i];
  // The bit goes by table entry, not by spelling, so an option's letter and its long name count as
  // the same option given twice.
  const uint32_t bit = 1UL << (i & 31);
  if ((seen_ & bit) != 0 && (o.flags & OPTION_REPEATABLE) == 0) {
    return Arg{ArgKind::repeated, o.id, o.name};
  }
  seen_ |= bit;
  if ((o.flags & OPTION_VALUE) == 0) {
    if (value != nullptr) return Arg{ArgKind::stray_value, o.id, o.name};
    return Arg{ArgKind::option, o.id, nullptr};
  }
  // "--name=" leaves an empty string here, not null, and so counts as a value. Without "=" the
  // next argument is taken whatever it looks like, even if it begins with a dash.
  if (value == nullptr) {
    if (at_ >= argc_) return Arg{ArgKind::no_value, o.id, o.name};
    value = argv_[at_++];
  }
  return Arg{ArgKind::option, o.id, value};
}

namespace {

// The number of single-letter edits (a letter added, left out, changed, or two
// neighbours swapped) between a[0..m) and b[0..n); more than `limit` is given
// as limit + 1. Names are short: longer ones are never near.
unsigned edits(const char* a, size_t m, const char* b, size_t n, unsigned limit) {
  constexpr size_t LONGEST = 24;
  if (m > LONGEST || n > LONGEST) return limit + 1;
  unsigned rows[3][LONGEST + 1];
  for (size_t j = 0; j <= n; ++j) rows[0][j] = static_cast<unsigned>(j);
  for (size_t i = 1; i <= m; ++i) {
    // Only three rows are kept, used in turn: for i = 4 the current row is 1, the one before it 0,
    // and the one two back 2.
    unsigned* row = rows[i % 3];
    const unsigned* up = rows[(i + 2) % 3];
    const unsigned* up2 = rows[(i + 1) % 3];
    row[0] = static_cast<unsigned>(i);
    for (size_t j = 1; j <= n; ++j) {
      unsigned best = up[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      if (up[j] + 1 < best) best = up[j] + 1;
      if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
      // Two swapped neighbours cost one edit, counted from before both letters: "lgo" to "log" is
      // 1, not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1] && up2[j - 2] + 1 < best) {
        best = up2[j - 2] + 1;
      }
      row[j] = best;
    }
  }
  return rows[m % 3][n] > limit ? limit + 1 : rows[m % 3][n];
}

}  // namespace

const char* nearest_option(const OptionSpec* options, uint8_t count, const char* text) {
  if (text[0] != '-' || text[1] != '-') return nullptr;
  const char* eq = strchr(text, '=');
  const size_t length = eq != nullptr ? static_cast<size_t>(eq - text) : strlen(text);
  const char* nearest = nullptr;
  // One more than the largest limit below. The strict comparison keeps the earlier table entry on
  // a tie.
  unsigned best = 3;
  const char* begun = nullptr;
  int begun_by = 0;
  for (uint8_t i = 0; i < count; ++i) {
    const char* name = options[i].name;
    const size_t n = strlen(name);
    // Lengths leave out the two dashes, which every name must have. A name of up to four letters
    // allows one edit, a longer one two.
    const unsigned limit = n - 2 <= 4 ? 1 : 2;
    const unsigned d = edits(text + 2, length - 2, name + 2, n - 2, limit);
    if (d <= limit && d < best) {
      best = d;
      nearest = name;
    }
    // Catches a shortened name too many edits away: "--rep" is three letters short of "--repeat".
    // It needs at least three letters after the dashes.
    if (length >= 5 && length < n && strncmp(name, text, length) == 0) {
      begun = name;
      ++begun_by;
    }
  }
  // A beginning shared by several names suggests none of them.
  if (nearest == nullptr && begun_by == 1) nearest = begun;
  return nearest;
}

// Parts not needed stay empty strings, so they can all be written in order. They point at
// literals, the table's names or the argument itself, so nothing is to be freed.
void bad_argument_parts(const Arg& arg, const OptionSpec* options, uint8_t count,
                        const char* parts[BAD_ARGUMENT_PARTS]) {
  for (int i = 0; i < BAD_ARGUMENT_PARTS; ++i) parts[i] = "";
  const char* before = "option ";
  const char* after = "";
  switch (arg.kind) {
    case ArgKind::unknown: before = "unknown option "; break;
    case ArgKind::no_value: after = " needs a value"; break;
    case ArgKind::repeated: after = " given twice"; break;
    case ArgKind::stray_value: after = " takes no value"; break;
    case ArgKind::option:
    case ArgKind::operand:
    case ArgKind::end: return;
  }
  parts[0] = before;
  // For an unknown option this is the argument as typed, with any "=value"; for the other mistakes
  // it is the name from the table, even if the letter was typed.
  parts[1] = arg.text;
  parts[2] = after;
  const char* nearest =
      arg.kind == ArgKind::unknown ? nearest_option(options, count, arg.text) : nullptr;
  if (nearest != nullptr) {
    parts[3] = " (did you mean ";
    parts[4] = nearest;
    parts[5] = "?)";
  }
}

namespace {

// Gives one line, such as "prog: option --out needs a value; see prog --help". Null parts are
// skipped.
void write_mistake(FileSystem& fs, const char* program, const char* const* parts, int count) {
  FileHandle err = fs.standard_error();
  file_write_text(fs, err, program);
  file_write_text(fs, err, ": ");
  for (int i = 0; i < count; ++i) {
    if (parts[i] != nullptr) file_write_text(fs, err, parts[i]);
  }
  file_write_text(fs, err, "; see ");
  file_write_text(fs, err, program);
  file_write_text(fs, err, " --help\n");
}

}  // namespace

void say_command_line_mistake(FileSystem& fs, const char* program, const char* a, const char* b,
                              const char* c, const char* d, const char* e) {
  const char* parts[] = {a, b, c, d, e};
  write_mistake(fs, program, parts, 5);
}

void say_bad_argument(FileSystem& fs, const char* program, const Arg& arg,
                      const OptionSpec* options, uint8_t count) {
  const char* parts[BAD_ARGUMENT_PARTS];
  bad_argument_parts(arg, options, count, parts);
  write_mistake(fs, program, parts, BAD_ARGUMENT_PARTS);
}
