// radfleet's command line: the operation, its file or folder, the devices and
// the options, which may stand anywhere before a "--".
#pragma once

#include <string>
#include <utility>
#include <vector>

enum class FleetCommand { help, version, write, read, log, work, usage_error };

struct FleetCommandLine {
  FleetCommand command = FleetCommand::usage_error;
  std::string target;                // write: the personality; read: the folder; log: the log
  std::vector<std::string> devices;  // write and read: one unit per device
  std::string log_path = "radfleet.jsonl";
  bool repeat = false;
  // --unit DEVICE=TAG: the unit tag of the radio on a device, in the order given.
  std::vector<std::pair<std::string, std::string>> unit_tags;
  // --tags (with --repeat): each unit waits for its tag, given to its port on the
  // terminal or as a line "DEVICE TAG" on standard input, and is a registered run.
  bool tags = false;
  // --register PLACE: the register of --unit's and --tags' runs and of work, or "".
  std::string register_place;
  // work: the bench's name (default the host name), the technician (default the
  // login name), and whether a unit without a job is read.
  std::string bench;
  std::string technician;
  bool read_unknown = false;
  std::string error;                 // usage_error: what is wrong, one line
};

// Reads `args` (without the program's name).
FleetCommandLine read_fleet_command_line(const std::vector<std::string>& args);

// The --help text, ending in a line end.
extern const char FLEET_USAGE[];

// The name of a device for file names: without "/dev/", every character other
// than a letter, digit, '.', '_' or '-' as '-' ("/dev/pts/3" is "pts-3"), the
// whole of it (a by-id name with its serial number); only the last 200
// characters of a longer one.
std::string device_file_stem(const std::string& device);
