// Reading a program's command line as GNU programs do: options and operands in
// any order, "--name value" or "--name=value", "--" ends the options, and every
// other argument that starts with '-' is refused. One table per program; small
// and free of heap use, for the DOS programs too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/file.h"

// Flags of an option.
constexpr uint8_t OPTION_VALUE = 1;       // a value follows: "--name value" or "--name=value"
constexpr uint8_t OPTION_REPEATABLE = 2;  // may be given more than once

// One option a program understands.
struct OptionSpec {
  const char* name;  // the long form with its dashes: "--trace"
  char letter;       // the short form's letter ('h' for -h), or 0
  uint8_t id;        // what the program calls it (several tables may share ids)
  uint8_t flags;     // OPTION_VALUE, OPTION_REPEATABLE
};

enum class ArgKind : uint8_t {
  option,    // `id` and, for one with OPTION_VALUE, its `text`
  operand,   // `text`: an argument that is not an option (all of them after "--")
  end,       // no more arguments
  unknown,   // `text`: an argument starting with '-' that is no option
  no_value,  // `text`: an option given without the value it needs
  repeated,  // `text`: an option given twice that may be given once only
  stray_value,  // `text`: "--name=value" for an option that takes no value
};

struct Arg {
  ArgKind kind;
  uint8_t id;
  const char* text;
};

// Walks argv[1..argc-1] once. Up to 32 options in a table.
class ArgReader {
 public:
  ArgReader(int argc, char** argv, const OptionSpec* options, uint8_t count)
      : argc_(argc), argv_(argv), options_(options), count_(count) {}
  Arg next();

 private:
  int argc_;
  char** argv_;
  const OptionSpec* options_;
  uint8_t count_;
  int at_ = 1;
  bool options_done_ = false;
  uint32_t seen_ = 0;
};

// The option of `options` that an unknown option `text` (as typed, up to a '=')
// most likely meant: one whose name is one or two letters away from it (one
// letter for a short name), or the only one it begins; null when there is none.
const char* nearest_option(const OptionSpec* options, uint8_t count, const char* text);

// The complaint about `arg` (unknown, no_value, repeated, stray_value) as the
// texts that, joined, say it: "unknown option ", "--bakup", "", " (did you mean ",
// "--backup", "?)"; all "" for other kinds. The texts live as long as `arg`'s
// and the table's.
constexpr int BAD_ARGUMENT_PARTS = 6;
void bad_argument_parts(const Arg& arg, const OptionSpec* options, uint8_t count,
                        const char* parts[BAD_ARGUMENT_PARTS]);

// A mistake on the command line as the one line it gets on standard error:
// "program: " and the parts that are not null, then "; see program --help".
void say_command_line_mistake(FileSystem& fs, const char* program, const char* a,
                              const char* b = nullptr, const char* c = nullptr,
                              const char* d = nullptr, const char* e = nullptr);

// say_command_line_mistake for `arg`, with the nearest option of `options`.
void say_bad_argument(FileSystem& fs, const char* program, const Arg& arg,
                      const OptionSpec* options, uint8_t count);
