// Parsing of the simulated radio's options.
#include "sim/radio_options.h"

#include <stdlib.h>

#include "frame/command_line_text.h"
#include "platform/vpc/pc_clock.h"

namespace {

// Turns the simulated radio's command-line words into a RadioOptions and supplies the help texts.
// parse_radio_options starts from defaults, has an ArgReader classify the words against OPTIONS,
// converts each value by option id, and last checks combinations that no single option can judge.
// Fault values go on to parse_fault, which finds the RadioFaults member to set through
// FAULT_FIELDS. The first problem ends the parse with false and a message in error, and options
// may then be partly filled. split_radio_arguments makes the word list out of a single string.
struct FaultField {
  const char* name;
  // Each row of the table sets either flag or count and leaves the other null. parse_fault tests
  // only flag and otherwise goes through count, so a row with both null would use a null member
  // pointer.
  bool RadioFaults::*flag;
  uint32_t RadioFaults::*count;
};

// A fault is accepted through this table but shown by the help through radio_fault_help, so a new
// one goes into both, with takes_count true exactly where count is set.
const FaultField FAULT_FIELDS[] = {
    {"silent", &RadioFaults::silent, nullptr},
    {"answer-prog", nullptr, &RadioFaults::answer_prog},
    {"echo", &RadioFaults::echo, nullptr},
    {"short-ident", &RadioFaults::short_ident, nullptr},
    {"no-ident", &RadioFaults::no_ident, nullptr},
    {"trailing-byte", &RadioFaults::trailing_byte, nullptr},
    {"drop-write", nullptr, &RadioFaults::drop_write},
    {"stop-read", nullptr, &RadioFaults::stop_read},
    {"flip-read", nullptr, &RadioFaults::flip_read},
    {"lowercase", &RadioFaults::lowercase, nullptr},
    {"no-final", &RadioFaults::no_final, nullptr},
    {"stall", nullptr, &RadioFaults::stall},
    {"hangup", nullptr, &RadioFaults::hangup},
    {"bad-checksum", &RadioFaults::bad_checksum, nullptr},
};

// Accepts decimal digits only, from 1 to 999999999: a sign, a blank or "0x" is refused, while
// leading zeros pass ("007" gives 7). For zero, count is written although the result is false, so
// callers use it only on true.
bool parse_count(const std::string& text, uint32_t& count) {
  // Nine digits always fit in 32 bits, so the conversion below cannot overflow; ten digits might
  // not.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  count = static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
  return count > 0;
}

// Handles one value of --fault: "stall=10" sets faults.stall to 10, "echo" sets faults.echo to
// true. The caller keeps seen for the whole parse, so that repeats are found across separate
// options.
bool parse_fault(const std::string& text, RadioFaults& faults, std::vector<std::string>& seen,
                 std::string& error) {
  size_t eq = text.find('=');
  // Without a '=', eq is npos and substr takes the whole text as the name.
  std::string name = text.substr(0, eq);
  const FaultField* field = nullptr;
  for (const FaultField& f : FAULT_FIELDS) {
    if (name == f.name) field = &f;
  }
  if (field == nullptr) {
    error = "unknown fault '" + name + "' (radsim --help lists them)";
    return false;
  }
  // OPTIONS lets --fault itself repeat, so the same fault given twice has to be caught here. Names
  // alone are compared: "stall=1" and "stall=2" clash.
  for (const std::string& s : seen) {
    if (s == name) {
      error = "fault '" + name + "' given twice";
      return false;
    }
  }
  seen.push_back(name);
  if (field->flag != nullptr) {
    if (eq != std::string::npos) {
      error = "fault '" + name + "' takes no count";
      return false;
    }
    faults.*(field->flag) = true;
    return true;
  }
  uint32_t count = 0;
  // The npos test must come first: npos + 1 wraps to 0, and the name itself would be parsed as the
  // count. "stall=" fails in parse_count as empty text.
  if (eq == std::string::npos || !parse_count(text.substr(eq + 1), count)) {
    error = "fault '" + name + "' needs a count of 1 or more: --fault " + name + "=N";
    return false;
  }
  faults.*(field->count) = count;
  return true;
}

// These ids tie the rows of OPTIONS to the cases in parse_radio_options. OPT_COUNT is the id of
// --count, not the number of ids.
enum : uint8_t { OPT_HELP, OPT_VERSION, OPT_MEMORY, OPT_SOFTWARE, OPT_LOG, OPT_TCP, OPT_FAULT, OPT_COUNT, OPT_TIME_SCALE };
const OptionSpec OPTIONS[] = {
    {"--help", 'h', OPT_HELP, 0},
    {"--version", 0, OPT_VERSION, 0},
    {"--memory", 0, OPT_MEMORY, OPTION_VALUE},
    {"--software", 0, OPT_SOFTWARE, OPTION_VALUE},
    {"--log", 0, OPT_LOG, OPTION_VALUE},
    {"--tcp", 0, OPT_TCP, OPTION_VALUE},
    {"--fault", 0, OPT_FAULT, OPTION_VALUE | OPTION_REPEATABLE},
    {"--count", 0, OPT_COUNT, OPTION_VALUE},
    {"--time-scale", 0, OPT_TIME_SCALE, OPTION_VALUE},
};

}  // namespace

const std::vector<FaultHelp>& radio_fault_help() {
  static const std::vector<FaultHelp> help = {
      {"silent", false, "never answers \"PROG\""},
      {"answer-prog", true, "answers only the N-th \"PROG\" (counting from 1)"},
      {"echo", false, "echoes every character it hears, before any answer"},
      {"short-ident", false, "answers \"G2\" with two characters only"},
      {"no-ident", false, "does not answer \"G2\""},
      {"trailing-byte", false, "sends one more byte (not marked) after the identification reply"},
      {"drop-write", true,
       "loses the N-th character of the \"G1\" stream (all \"G1\" characters of the session)"},
      {"stop-read", true, "stops the \"G7\" reply after N characters"},
      {"flip-read", true, "flips bit 0 of the N-th character of the \"G7\" reply"},
      {"lowercase", false, "answers \"G7\" in lower-case hex"},
      {"no-final", false, "sends no final byte after the 1024 characters"},
      {"stall", true, "pauses one second before the N-th character of the \"G7\" reply"},
      {"hangup", true, "closes its end of the line after it has received N characters"},
      {"bad-checksum", false, "sends its memory with byte 416 changed, so the checksum is wrong"},
  };
  return help;
}

std::string radio_help_text() {
  std::string text =
      "Usage: radsim [options]\n"
      "A simulated radio on a pseudo-terminal; the first line of output is the terminal's path.\n"
      "  --memory FILE    the radio's 512-byte memory (created as zeros when missing)\n"
      "  --software XY    the two characters of its software version (default 12)\n"
      "  --log FILE       transcript: one line per character with time, direction, speed, value\n"
      "  --tcp PORT       the line is a TCP connection: listen on 127.0.0.1:PORT, serve each client\n"
      "  --fault NAME     play a fault; NAME=N for those that take a count; may be repeated\n"
      "  --count N        N radios (up to 64), each on its own pseudo-terminal, the paths one a\n"
      "                   line; each has its own memory and transcript: FILE-1, FILE-2, ...\n"
      "  --time-scale N   the radio's clock runs N times as fast (up to 100), for tests with\n"
      "                   programs run with RADIO_TIME_SCALE=N; pseudo-terminals only\n"
      "  -h, --help       this text\n"
      "  --version        the suite's version\n"
      "Faults:\n";
  for (const FaultHelp& f : radio_fault_help()) {
    std::string name = std::string(f.name) + (f.takes_count ? "=N" : "");
    // Pads the name to a fixed column, but would also cut one longer than 16 characters; the
    // longest now, such as "answer-prog=N", have 13.
    name.resize(16, ' ');
    text += "  " + name + " " + f.text + "\n";
  }
  return text;
}

bool parse_radio_options(const std::vector<std::string>& args, RadioOptions& options,
                         std::string& error) {
  options = RadioOptions{};
  std::vector<std::string> seen_faults;
  // The reader takes an argument vector like main's, with the program name first. The pointers
  // lead into the strings of args, which therefore must stay unchanged while the reader is in use.
  std::vector<char*> argv{const_cast<char*>("radsim")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  ArgReader reader(static_cast<int>(argv.size()), argv.data(), OPTIONS,
                   sizeof OPTIONS / sizeof OPTIONS[0]);
  for (Arg arg = reader.next(); arg.kind != ArgKind::end; arg = reader.next()) {
    // A std::string must not be built from a null pointer, so an argument without text becomes an
    // empty value.
    const std::string value = arg.text != nullptr ? arg.text : "";
    switch (arg.kind) {
      // Leaves only this switch; the option is then carried out by its id in the next one.
      case ArgKind::option: break;
      case ArgKind::operand: error = "takes no file or other argument, only options: '" + value + "'"; return false;
      case ArgKind::unknown:
      case ArgKind::no_value:
      case ArgKind::repeated:
      case ArgKind::stray_value:
        error = bad_argument_text(arg, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
        return false;
      case ArgKind::end: break;
    }
    switch (arg.id) {
      case OPT_HELP: options.help = true; break;
      case OPT_VERSION: options.version_shown = true; break;
      case OPT_MEMORY: options.memory_path = value; break;
      case OPT_LOG: options.log_path = value; break;
      case OPT_TCP: {
        uint32_t port = 0;
        // The upper limit keeps the cast below exact: 65536 would become 0, which the checks after
        // the loop take as no --tcp.
        if (!parse_count(value, port) || port > 65535) {
          error = "--tcp takes a port number from 1 to 65535";
          return false;
        }
        options.tcp_port = static_cast<uint16_t>(port);
        break;
      }
      case OPT_SOFTWARE:
        // Bit 7 would mark the end of the reply, and a control character has no place in a
        // personality's text.
        if (value.size() != 2 || value[0] < 0x21 || value[0] > 0x7E || value[1] < 0x21 ||
            value[1] > 0x7E) {
          error = "--software takes two printable characters, for example 12";
          return false;
        }
        options.version[0] = value[0];
        options.version[1] = value[1];
        break;
      case OPT_FAULT:
        if (!parse_fault(value, options.faults, seen_faults, error)) return false;
        break;
      case OPT_COUNT: {
        uint32_t count = 0;
        // The 64 is written out in this message and in the help text, so a change of
        // MAX_RADIO_COUNT has to reach both.
        if (!parse_count(value, count) || count > MAX_RADIO_COUNT) {
          error = "--count takes a number of radios from 1 to 64";
          return false;
        }
        options.count = static_cast<uint16_t>(count);
        break;
      }
      case OPT_TIME_SCALE: {
        const uint32_t scale = time_scale_of(value.c_str());
        if (scale == 0) {
          error = "--time-scale takes a number from 1 to " + std::to_string(MAX_TIME_SCALE);
          return false;
        }
        options.time_scale = static_cast<uint16_t>(scale);
        break;
      }
      default: break;
    }
  }
  // Combinations are checked after the loop so that the order of the options does not matter. An
  // explicit scale or count of 1 is accepted together with --tcp.
  if (options.time_scale > 1 && options.tcp_port != 0) {
    error = "--time-scale is for pseudo-terminals: a PC at the far end of --tcp keeps real time";
    return false;
  }
  if (options.count > 1 && options.tcp_port != 0) {
    error = "--count serves pseudo-terminals; with --tcp there is one radio";
    return false;
  }
  if (options.faults.short_ident && options.faults.no_ident) {
    error = "faults 'short-ident' and 'no-ident' exclude each other";
    return false;
  }
  return true;
}

// Splits at blanks and tabs, and runs of them yield no empty words. There is no quoting, so a path
// with a blank in it becomes two arguments.
std::vector<std::string> split_radio_arguments(const std::string& text) {
  std::vector<std::string> args;
  std::string current;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!current.empty()) args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // The last word has no separator behind it to push it.
  if (!current.empty()) args.push_back(current);
  return args;
}
