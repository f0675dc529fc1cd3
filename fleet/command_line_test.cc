// radfleet's command line.
#include "fleet/command_line.h"

#include <gtest/gtest.h>

namespace {

// Table test of the parser: each row is one command line with the outcome it must give. A new
// option or refusal needs a row here, and a changed message must be changed in its row too,
// because messages are compared whole.
TEST(FleetCommandLine, OperationsOptionsAndRefusals) {
  struct Case {
    // The words as the shell would hand them over, already split and without the program's name,
    // so a device such as "sim:--fault stall=3" is one word although it holds a space.
    std::vector<std::string> args;
    FleetCommand command;
    // The expected operand after the operation. Work, help and version rows expect "" here, as
    // they take no such operand.
    const char* target;
    // Only the number of devices is compared, not their names or order; for work every operand
    // after the operation counts, so "sim:" and "/dev/ttyUSB0" make 2.
    size_t devices;
    bool repeat;
    const char* log;
    // The whole message for a refusal, and "" for a command line that is accepted.
    const char* error;
  };
  // Some rows pin down rules that are easy to break. After "--" a word with dashes is an operand,
  // so "--odd-name" becomes the target. "--log=a.jsonl" and "--log b" are two spellings of one
  // option and together count as given twice. In "sim:--fault stall=3=T'1" the device itself holds
  // a '=': cut at the first one, the device would be "sim:--fault stall", which is not among the
  // devices, and the row would be refused. "--help" wins even where the operands of write are
  // absent.
  const Case cases[] = {
      {{"write", "RADIO1", "/dev/ttyUSB0", "/dev/ttyUSB1"}, FleetCommand::write, "RADIO1", 2, false,
       "radfleet.jsonl", ""},
      // Options anywhere before "--".
      {{"read", "out", "--repeat", "/dev/ttyUSB0", "--log", "shop.jsonl"}, FleetCommand::read, "out",
       1, true, "shop.jsonl", ""},
      {{"--log", "a.jsonl", "--", "write", "--odd-name", "/dev/x"}, FleetCommand::write, "--odd-name",
       1, false, "a.jsonl", ""},
      {{"log", "shop.jsonl"}, FleetCommand::log, "shop.jsonl", 0, false, "radfleet.jsonl", ""},
      {{"write", "--help"}, FleetCommand::help, "", 0, false, "radfleet.jsonl", ""},
      {{"-h"}, FleetCommand::help, "", 0, false, "radfleet.jsonl", ""},
      {{"--version"}, FleetCommand::version, "", 0, false, "radfleet.jsonl", ""},
      {{}, FleetCommand::usage_error, "", 0, false, "radfleet.jsonl",
       "no operation named (write, read, log or work)"},
      {{"write", "RADIO1"}, FleetCommand::usage_error, "", 0, false, "radfleet.jsonl",
       "write needs a personality file and at least one device"},
      {{"read", "out"}, FleetCommand::usage_error, "", 0, false, "radfleet.jsonl",
       "read needs a folder and at least one device"},
      {{"erase", "x", "y"}, FleetCommand::usage_error, "", 0, false, "radfleet.jsonl",
       "unknown operation erase (write, read, log or work)"},
      {{"write", "R", "/dev/a", "--fast"}, FleetCommand::usage_error, "", 0, false, "radfleet.jsonl",
       "unknown option --fast"},
      {{"--repaet", "write", "R", "/dev/a"}, FleetCommand::usage_error, "", 0, false,
       "radfleet.jsonl", "unknown option --repaet (did you mean --repeat?)"},
      {{"write", "R", "/dev/a", "--log"}, FleetCommand::usage_error, "", 0, false, "radfleet.jsonl",
       "option --log needs a value"},
      {{"--log=a.jsonl", "write", "R", "/dev/a", "--log", "b"}, FleetCommand::usage_error, "", 0,
       false, "radfleet.jsonl", "option --log given twice"},
      {{"--log=shop.jsonl", "write", "R", "/dev/a"}, FleetCommand::write, "R", 1, false,
       "shop.jsonl", ""},
      {{"--repeat=yes", "write", "R", "/dev/a"}, FleetCommand::usage_error, "", 0, false,
       "radfleet.jsonl", "option --repeat takes no value"},
      {{"write", "R", "/dev/a", "/dev/b", "/dev/a"}, FleetCommand::usage_error, "", 0, false,
       "radfleet.jsonl", "device /dev/a named twice"},
      {{"log"}, FleetCommand::usage_error, "", 0, false, "radfleet.jsonl", "log takes one log file"},
      {{"work", "--bench", "B1", "sim:", "/dev/ttyUSB0", "--read-unknown"}, FleetCommand::work, "", 2, false,
       "radfleet.jsonl", ""},
      {{"work"}, FleetCommand::usage_error, "", 0, false, "radfleet.jsonl", "work needs at least one device"},
      {{"work", "--repeat", "/dev/a"}, FleetCommand::usage_error, "", 0, false, "radfleet.jsonl",
       "work waits for radios itself; it takes no --repeat"},
      {{"write", "R", "/dev/a", "--bench", "B1"}, FleetCommand::usage_error, "", 0, false, "radfleet.jsonl",
       "--bench, --technician and --read-unknown are work's, and --register goes with work, "
       "--unit DEVICE=TAG or --tags"},
      {{"write", "R", "/dev/a", "--unit", "/dev/b=T1"}, FleetCommand::usage_error, "", 0, false,
       "radfleet.jsonl", "--unit names device /dev/b, which is not among the devices"},
      {{"write", "R", "/dev/a", "--unit", "/dev/a"}, FleetCommand::usage_error, "", 0, false,
       "radfleet.jsonl", "--unit takes DEVICE=TAG, not /dev/a"},
      {{"--repeat", "write", "R", "/dev/a", "--unit", "/dev/a=T1"}, FleetCommand::usage_error, "", 0,
       true, "radfleet.jsonl",
       "--unit tags one radio per device, and --repeat takes radio after radio (--tags takes a tag for each)"},
      {{"--repeat", "--tags", "--register", "sqlite:r.db", "write", "R", "/dev/a"}, FleetCommand::write, "R", 1,
       true, "radfleet.jsonl", ""},
      {{"--tags", "read", "out", "/dev/a"}, FleetCommand::usage_error, "", 0, false, "radfleet.jsonl",
       "--tags goes with --repeat; without it, --unit DEVICE=TAG tags each radio"},
      {{"--repeat", "--register", "sqlite:r.db", "write", "R", "/dev/a"}, FleetCommand::usage_error, "", 0, false,
       "radfleet.jsonl",
       "--bench, --technician and --read-unknown are work's, and --register goes with work, "
       "--unit DEVICE=TAG or --tags"},
      {{"work", "--tags", "/dev/a"}, FleetCommand::usage_error, "", 0, false, "radfleet.jsonl",
       "work takes every unit's tag itself; it takes no --tags"},
      {{"write", "R", "sim:--fault stall=3", "--unit", "sim:--fault stall=3=T'1", "--register",
        "sqlite:r.db"},
       FleetCommand::write, "R", 1, false, "radfleet.jsonl", ""},
      {{"work", "/dev/a", "/dev/a"}, FleetCommand::usage_error, "", 0, false, "radfleet.jsonl",
       "device /dev/a named twice"},
  };
  // All rows run even when one fails, since the EXPECT checks do not end the test.
  for (const Case& c : cases) {
    FleetCommandLine line = read_fleet_command_line(c.args);
    // The rows have no names, so the joined arguments are put into the trace; without them a
    // failure would not tell which command line it came from.
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(line.command, c.command);
    // Compared for accepted rows as well, so a message left behind by a successful parse fails the
    // test. One side is a std::string, which makes this a comparison of text and not of pointers.
    EXPECT_EQ(line.error, c.error);
    // For a refusal only the command and the message are promised. The target, device count,
    // repeat and log columns of such rows are fillers and are not checked, whatever they hold.
    if (c.command == FleetCommand::usage_error) continue;
    EXPECT_EQ(line.target, c.target);
    EXPECT_EQ(line.devices.size(), c.devices);
    EXPECT_EQ(line.repeat, c.repeat);
    // Rows without --log expect the default "radfleet.jsonl", so changing that default in the
    // struct means changing it in these rows.
    EXPECT_EQ(line.log_path, c.log);
  }
  // The table has no columns for the bench, technician and register, so their values are checked
  // on one more command line that gives all three.
  FleetCommandLine work = read_fleet_command_line(
      {"work", "--bench", "bench 'A'", "--register", "sqlite:/r.db", "--technician", "ann", "sim:"});
  // The space and the quotes must come through unchanged: the parser takes a value as it stands
  // and does no unquoting of its own.
  EXPECT_EQ(work.bench, "bench 'A'");
  EXPECT_EQ(work.register_place, "sqlite:/r.db");
  EXPECT_EQ(work.technician, "ann");
  // The option was not given here, so the default must survive the parse of the other work
  // options.
  EXPECT_FALSE(work.read_unknown);
  // Tags are accepted only together with --repeat, so both are given; the same line without
  // --repeat is refused in the table.
  EXPECT_TRUE(read_fleet_command_line({"--repeat", "--tags", "read", "out", "/dev/a"}).tags);
}

TEST(FleetCommandLine, DeviceFileStems) {
  // The leading "/dev/" goes, while a path outside it loses just its first slash, as in
  // "tmp-port-1". A name that would start with a dot gets "port" in front, so "../../etc/x" gives
  // no hidden file and no way out of the folder. In the last row the full stem "x-", 300 letters
  // and "-serial9" has 310 characters; the final 200 are 192 letters and the 8 of "-serial9", so
  // the cut keeps the end, where adapters differ.
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/ttyUSB0", "ttyUSB0"},
      {"/dev/pts/3", "pts-3"},
      {"/dev/serial/by-id/usb-FTDI_Cable_A1-if00-port0", "serial-by-id-usb-FTDI_Cable_A1-if00-port0"},
      {"sim:--fault silent", "sim---fault-silent"},
      {"../../etc/x", "port..-..-etc-x"},
      {"/tmp/port 1", "tmp-port-1"},
      // Two adapters of one model differ only in their serial numbers.
      {"/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0",
       "serial-by-id-usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0"},
      {"/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0002-if00-port0",
       "serial-by-id-usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0002-if00-port0"},
      {"/x/" + std::string(300, 'a') + "-serial9", std::string(192, 'a') + "-serial9"},
  };
  for (const auto& [device, stem] : cases) EXPECT_EQ(device_file_stem(device), stem) << device;
}

}  // namespace
