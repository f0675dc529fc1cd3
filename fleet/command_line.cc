// radfleet's command line.
#include "fleet/command_line.h"

#include <algorithm>

#include "frame/command_line_text.h"

// This text is not built from OPTIONS, so an option added or changed there has to be changed here
// by hand as well.
const char FLEET_USAGE[] =
    "Usage: radfleet [--log FILE] [--repeat] write PERSONALITY DEVICE...\n"
    "       radfleet [--log FILE] [--register PLACE] --unit DEVICE=TAG... write\n"
    "                PERSONALITY DEVICE...\n"
    "       radfleet [--log FILE] [--repeat] read FOLDER DEVICE...\n"
    "       radfleet [--log FILE] [--register PLACE] --repeat --tags write\n"
    "                PERSONALITY DEVICE...\n"
    "       radfleet [--log FILE] [--register PLACE] --repeat --tags read FOLDER\n"
    "                DEVICE...\n"
    "       radfleet log FILE\n"
    "       radfleet [--log FILE] work [--bench NAME] [--register PLACE]\n"
    "                [--technician NAME] [--read-unknown] DEVICE...\n"
    "Programs (write) or reads (read) one radio on each serial DEVICE at the same\n"
    "time, one radwrite or radread per device, and appends a record per unit to\n"
    "the log. A write works on a private copy of PERSONALITY per unit, which the\n"
    "program stamps (the file named is not changed); a read saves each radio as\n"
    "FOLDER/<device>-<date>-<time>.per. On a terminal a table shows every port;\n"
    "otherwise a line is written for each change.\n"
    "\n"
    "  --log FILE   the log, one JSON object per unit (default radfleet.jsonl);\n"
    "               the link transcripts and the units' copies go beside it\n"
    "  --unit DEVICE=TAG  record the unit on DEVICE in the unit register as TAG\n"
    "               (its radwrite or radread gets --unit TAG); not with --repeat\n"
    "  --register PLACE  the unit register, for every unit of --unit or --tags\n"
    "  --repeat     production line: after a unit, wait for the next radio on the\n"
    "               port (the handshake every 2 seconds) until q or a stop signal\n"
    "  --tags       with --repeat: each unit waits for its unit tag and is recorded\n"
    "               under it in the unit register (radwrite or radread --unit TAG).\n"
    "               On a terminal select the port's row (Up/Down, or its number and\n"
    "               Enter), then scan or type the tag and Enter (q is then a letter;\n"
    "               Ctrl-D ends the tags); otherwise a line \"DEVICE TAG\" on standard\n"
    "               input. A tag is the port's next radio's (a second one replaces\n"
    "               it); a sim: port always has its radio: each tag is one unit\n"
    "  --help       show this text\n"
    "  --version    show the suite's version\n"
    "  log FILE     print the log as a table\n"
    "\n"
    "work is a bench of the unit register's jobs (radunit queue): a tag names the\n"
    "unit on a port; the bench claims the unit's oldest job, runs it, records its\n"
    "events and ends the job done or failed. A port that is a serial device waits\n"
    "for its radio. On a terminal the live table shows each port's unit and job:\n"
    "select the port's row (Up/Down, or its number and Enter), then scan or type\n"
    "the tag and Enter; Ctrl-D ends the tags. Without a terminal each line\n"
    "\"DEVICE TAG\" on standard input names the unit on a port.\n"
    "  --bench NAME     the bench's name in the register (default the host name)\n"
    "  --register PLACE the register (default RADIO_REGISTER's, as radunit's)\n"
    "  --technician NAME  who works at the bench (default the login name)\n"
    "  --read-unknown   read a unit that has no job, rather than only saying so\n"
    "\n"
    "Exit status: 0 when every unit succeeded; 4 when a unit failed (the summary\n"
    "counts them); 3 when no unit could start (no radio answered, the personality\n"
    "or the folder cannot be used); 2 for a bad command line; 128 + N when stopped\n"
    "by signal N (with --repeat and work the first signal, Ctrl-C on the table\n"
    "too, lets the running units finish).\n";

namespace {

enum : uint8_t { OPT_HELP, OPT_VERSION, OPT_REPEAT, OPT_LOG, OPT_BENCH, OPT_REGISTER, OPT_TECHNICIAN,
                 OPT_READ_UNKNOWN, OPT_UNIT, OPT_TAGS };
// Only --help has a one-letter form; 0 means none. --unit alone is marked repeatable, since it is
// given once per device.
const OptionSpec OPTIONS[] = {
    {"--help", 'h', OPT_HELP, 0},
    {"--version", 0, OPT_VERSION, 0},
    {"--repeat", 0, OPT_REPEAT, 0},
    {"--log", 0, OPT_LOG, OPTION_VALUE},
    {"--bench", 0, OPT_BENCH, OPTION_VALUE},
    {"--register", 0, OPT_REGISTER, OPTION_VALUE},
    {"--technician", 0, OPT_TECHNICIAN, OPTION_VALUE},
    {"--read-unknown", 0, OPT_READ_UNKNOWN, 0},
    {"--unit", 0, OPT_UNIT, OPTION_VALUE | OPTION_REPEATABLE},
    {"--tags", 0, OPT_TAGS, 0},
};
constexpr uint8_t OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

}  // namespace

// Options are collected first, wherever they stand, and then checked against the operation. The
// checks run in order and the first that fails supplies the message, so moving one changes which
// error a doubly wrong line reports.
FleetCommandLine read_fleet_command_line(const std::vector<std::string>& args) {
  FleetCommandLine line;
  std::vector<std::string> operands;
  // Returns a copy of `line` marked as an error. Fields filled before the refusal keep their
  // values, so a caller must look at `command` before using them.
  auto refuse = [&](std::string why) {
    line.command = FleetCommand::usage_error;
    line.error = std::move(why);
    return line;
  };
  // The suite's reader of command lines, over a copy it may point into.
  std::vector<std::string> copy = args;
  // The empty first slot takes the place of the program name, which `args` does not contain. The
  // other pointers lead into `copy`, which has to stay unchanged while the reader is in use.
  std::vector<char*> argv = {nullptr};
  for (std::string& a : copy) argv.push_back(a.data());
  ArgReader reader(static_cast<int>(argv.size()), argv.data(), OPTIONS,
                   OPTION_COUNT);
  bool help = false;
  bool version = false;
  for (Arg arg = reader.next(); arg.kind != ArgKind::end; arg = reader.next()) {
    // The text can be null, and a std::string must not be made from a null pointer.
    const std::string text = arg.text != nullptr ? arg.text : "";
    switch (arg.kind) {
      case ArgKind::operand: operands.push_back(text); break;
      case ArgKind::unknown:
      case ArgKind::no_value:
      case ArgKind::repeated:
      // A bad argument ends the reading at once, so an unknown option before --help gives the
      // error, not the help.
      case ArgKind::stray_value: return refuse(bad_argument_text(arg, OPTIONS, OPTION_COUNT));
      case ArgKind::end: break;
      case ArgKind::option:
        if (arg.id == OPT_HELP) help = true;
        if (arg.id == OPT_VERSION) version = true;
        if (arg.id == OPT_REPEAT) line.repeat = true;
        // An empty value for --bench, --register or --technician counts as not given, because the
        // checks below test for empty strings.
        if (arg.id == OPT_BENCH) line.bench = text;
        if (arg.id == OPT_REGISTER) line.register_place = text;
        if (arg.id == OPT_TECHNICIAN) line.technician = text;
        if (arg.id == OPT_READ_UNKNOWN) line.read_unknown = true;
        if (arg.id == OPT_TAGS) line.tags = true;
        if (arg.id == OPT_LOG) {
          if (text.empty()) return refuse("option --log needs a file name");
          line.log_path = text;
        }
        if (arg.id == OPT_UNIT) {
          // The last equals sign divides the two, so a device name may contain one and a tag may
          // not: "a=b=7" is device "a=b" with tag "7". An empty device or an empty tag is refused.
          const size_t equals = text.rfind('=');
          if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
            return refuse("--unit takes DEVICE=TAG, not " + text);
          }
          line.unit_tags.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        }
        break;
    }
  }
  // Help and version come before any check of the operation, so they work with no operands at all.
  // Help wins when both are given.
  if (help || version) {
    line.command = help ? FleetCommand::help : FleetCommand::version;
    return line;
  }
  if (operands.empty()) return refuse("no operation named (write, read, log or work)");
  const std::string& operation = operands[0];
  // log has no devices, so it returns before the device and tag checks.
  if (operation == "log") {
    if (operands.size() != 2) return refuse("log takes one log file");
    line.command = FleetCommand::log;
    line.target = operands[1];
    return line;
  }
  // --register goes with work, and with write and read when --unit or --tags tags radios.
  const bool work_options = !line.bench.empty() || !line.technician.empty() || line.read_unknown ||
                            (!line.register_place.empty() && line.unit_tags.empty() && !line.tags);
  // For other operations work_options decides: "--register PLACE write P D" is refused, while the
  // same line with "--unit D=7" or --tags passes this check.
  if (operation == "work") {
    if (operands.size() < 2) return refuse("work needs at least one device");
    if (line.repeat) return refuse("work waits for radios itself; it takes no --repeat");
    if (line.tags) return refuse("work takes every unit's tag itself; it takes no --tags");
    line.command = FleetCommand::work;
    // work has no file or folder operand, so its devices start right after the operation; write
    // and read start theirs one operand later.
    line.devices.assign(operands.begin() + 1, operands.end());
  } else if (work_options) {
    return refuse("--bench, --technician and --read-unknown are work's, and --register goes with "
                  "work, --unit DEVICE=TAG or --tags");
  }
  if (operation == "work" && !line.unit_tags.empty()) {
    return refuse("work takes each unit's tag on standard input, not --unit");
  }
  // This stands before the operand count, so a misspelt operation is reported by name even when
  // nothing follows it.
  if (operation != "write" && operation != "read" && operation != "work") {
    return refuse("unknown operation " + operation + " (write, read, log or work)");
  }
  const bool write = operation == "write";
  // Three operands are the least: the operation, the file or folder, and one device.
  if (operation != "work" && operands.size() < 3) {
    return refuse(write ? "write needs a personality file and at least one device"
                        : "read needs a folder and at least one device");
  }
  if (operation != "work") {
    line.command = write ? FleetCommand::write : FleetCommand::read;
    line.target = operands[1];
    line.devices.assign(operands.begin() + 2, operands.end());
  }
  // Each device is looked up among those before it: in "A B A" the third is found at the first
  // place and refused. Names are compared as text, so two different paths to one port count as two
  // devices.
  for (size_t i = 0; i < line.devices.size(); ++i) {
    if (std::find(line.devices.begin(), line.devices.begin() + static_cast<long>(i),
                  line.devices[i]) != line.devices.begin() + static_cast<long>(i)) {
      return refuse("device " + line.devices[i] + " named twice");
    }
  }
  // The device in --unit must be spelled exactly as in the device list. A listed device without a
  // --unit is accepted.
  for (size_t i = 0; i < line.unit_tags.size(); ++i) {
    const std::string& device = line.unit_tags[i].first;
    if (std::find(line.devices.begin(), line.devices.end(), device) == line.devices.end()) {
      return refuse("--unit names device " + device + ", which is not among the devices");
    }
    for (size_t j = 0; j < i; ++j) {
      if (line.unit_tags[j].first == device) return refuse("--unit names device " + device + " twice");
    }
  }
  if (line.repeat && !line.unit_tags.empty()) {
    return refuse("--unit tags one radio per device, and --repeat takes radio after radio (--tags "
                  "takes a tag for each)");
  }
  // Only write and read can get here with --tags, because work has refused it above.
  if (line.tags && !line.repeat) {
    return refuse("--tags goes with --repeat; without it, --unit DEVICE=TAG tags each radio");
  }
  return line;
}

// Makes a name fit for a file from a device: "/dev/ttyUSB0" gives "ttyUSB0" and "sim:1" gives
// "sim-1". Different devices can give the same stem, as "a/b" and "a-b" do, so it is no unique
// key.
std::string device_file_stem(const std::string& device) {
  std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
  while (!name.empty() && name[0] == '/') name.erase(0, 1);
  // The slashes inside the path are replaced here too, so the stem cannot lead into another
  // directory.
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) c = '-';
  }
  // The whole name: two adapters of one model differ only in their serial,
  // near its end. Only a name too long for a file loses its start.
  if (name.size() > 200) name.erase(0, name.size() - 200);
  // This comes after the cut to 200 characters, which can itself leave a dot or a dash in front. A
  // leading dot would hide the file and a leading dash could be read as an option: "-x" becomes
  // "port-x", and an empty name becomes "port".
  if (name.empty() || name[0] == '.' || name[0] == '-') name = "port" + name;
  return name;
}
