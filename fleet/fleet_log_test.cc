// The fleet log's records, their appending and the table of `radfleet log`.
#include "fleet/fleet_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"

namespace {

// A finished write with fixed times, so that each call gives the same record and the tests can
// compare texts exactly. The operation is not set: the tests rely on write being the default. The
// two clocks agree: 22250 ms on the wall clock and 22.25 s on the other.
Unit ended_write() {
  Unit u;
  u.device = "/dev/ttyUSB0";
  u.by_id = "/dev/serial/by-id/usb-Cable_1-if00-port0";
  u.personality = "/shop/RADIO1";
  u.unit_file = "/shop/log/ttyUSB0-20261224-034005.per";
  u.trace = "/shop/log/ttyUSB0-20261224-034005.trace";
  u.image_checksum = 0x80E2;
  u.start_ms = 1798083605120;
  u.end_ms = 1798083627370;
  u.start_s = 10.0;
  u.end_s = 32.25;
  // The lines go in as a child would print them, and unit_end comes last; radio software, state
  // and final line in the record come from these calls, not from fields set here.
  unit_hear(u, "radwrite: Writing radio personality.");
  unit_hear(u, "radwrite: RADIO1: programmed and verified (radio software 1.2)");
  unit_end(u, 0, u.end_ms, u.end_s);
  return u;
}

TEST(FleetLog, RecordHoldsEveryFieldOfTheUnit) {
  // iso_time writes local time, so the zone is fixed before any record is made; tzset makes the C
  // library take up the new TZ. Without this the expected texts would hold only on a machine set
  // to UTC.
  setenv("TZ", "UTC", 1);
  tzset();
  nlohmann::json r = nlohmann::json::parse(unit_record(ended_write()));
  EXPECT_EQ(r["device"], "/dev/ttyUSB0");
  EXPECT_EQ(r["by_id"], "/dev/serial/by-id/usb-Cable_1-if00-port0");
  EXPECT_EQ(r["operation"], "write");
  EXPECT_EQ(r["start"], "2026-12-24T03:40:05.120+00:00");
  EXPECT_EQ(r["end"], "2026-12-24T03:40:27.370+00:00");
  // The exact duration is 22.25 s; the record rounds the half up to 22.3.
  EXPECT_DOUBLE_EQ(r["duration_s"].get<double>(), 22.3);
  EXPECT_EQ(r["personality"], "/shop/RADIO1");
  EXPECT_EQ(r["unit_file"], "/shop/log/ttyUSB0-20261224-034005.per");
  EXPECT_EQ(r["image_checksum"], "80E2");
  EXPECT_EQ(r["radio_software"], "1.2");
  EXPECT_EQ(r["exit_status"], 0);
  EXPECT_EQ(r["state"], "done");
  EXPECT_EQ(r["final_line"], "radwrite: RADIO1: programmed and verified (radio software 1.2)");
  EXPECT_EQ(r["trace"], "/shop/log/ttyUSB0-20261224-034005.trace");
}

// The bytes 0xFF, 0x80 and 0x81 cannot stand in UTF-8 like this. With the JSON library's default
// handling, dump would throw on them; here the record must still be one line that parses.
TEST(FleetLog, UnknownsAreNullAndOddBytesDoNotBreakTheRecord) {
  Unit u;
  u.device = "/dev/tty\xff";
  u.operation = Operation::read;
  unit_hear(u, "radread: \x80\x81 garbage");
  unit_end(u, 3, 0, 0);
  std::string line = unit_record(u);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  nlohmann::json r = nlohmann::json::parse(line);
  EXPECT_TRUE(r["by_id"].is_null());
  EXPECT_TRUE(r["radio_software"].is_null());
  EXPECT_TRUE(r["image_checksum"].is_null());
  // A read has no unit file, so the key is absent, which is different from the nulls above.
  EXPECT_FALSE(r.contains("unit_file"));
  EXPECT_EQ(r["operation"], "read");
  EXPECT_EQ(r["exit_status"], 3);
}

TEST(FleetLog, AppendsAndTheTableShowsEachRecord) {
  setenv("TZ", "UTC", 1);
  tzset();
  TempDir dir;
  const std::string log = dir.file("shop.jsonl");
  std::string error;
  // This unit has no personality, software or checksum, so its row shows how unknown values look
  // beside a complete one.
  Unit failed;
  failed.device = "/dev/ttyUSB1";
  unit_hear(failed, "radwrite: Error - Check Connections. Recycle power on radio.");
  unit_end(failed, 3, 1798083605120, 5);
  ASSERT_TRUE(append_record(log, unit_record(ended_write()), error)) << error;
  ASSERT_TRUE(append_record(log, unit_record(failed), error)) << error;
  std::string text = read_file(log);
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

  LogTable table = log_table(text + "not json\n\n{\"x\": 1}\n", 0);
  ASSERT_EQ(table.lines.size(), 3u);
  // START is as wide as a time of 19 characters, and with the gap of two the next column begins at
  // 21.
  EXPECT_EQ(table.lines[0].substr(0, 21), "START                ");
  // The gaps follow from the widest cells: "done" is padded to the 6 of "failed", and "0" to the 4
  // of the heading EXIT.
  EXPECT_NE(table.lines[1].find("2026-12-24 03:40:05  /dev/ttyUSB0  write  done    0     1.2"),
            std::string::npos)
      << table.lines[1];
  EXPECT_NE(table.lines[1].find("80E2      RADIO1"), std::string::npos) << table.lines[1];
  EXPECT_NE(table.lines[2].find("/dev/ttyUSB1  write  failed  3     -"), std::string::npos)
      << table.lines[2];
  EXPECT_NE(table.lines[2].find("Error - Check Connections."), std::string::npos);
  EXPECT_EQ(table.errors, (std::vector<std::string>{"line 3: not a unit record",
                                                    "line 5: not a unit record"}));
}

// On an 80-column terminal the table keeps within it: each record on a line of
// its own, its file and result below it broken between words, nothing of the
// result lost, a long device cut to the end of its path.
TEST(FleetLog, TheTableKeepsWithinTheTerminal) {
  setenv("TZ", "UTC", 1);
  tzset();
  Unit failed;
  // The path is longer than the room left at either width below, so the device has to be cut in
  // both runs.
  failed.device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1XYZ-if00-port0";
  failed.personality = "/shop/FLEET-SOUTH-UHF";
  const std::string why =
      "nothing programmed: the serial port cannot be taken over: /dev/ttyUSB9: no such device "
      "(USB serial adapters plugged in: /dev/ttyUSB0 /dev/ttyUSB1)";
  // The program's name and the personality's path lead the line, but the result is expected to
  // hold only `why`; the table puts the file's short name in front again.
  unit_hear(failed, "radwrite: /shop/FLEET-SOUTH-UHF: " + why);
  unit_end(failed, 3, 1798083605120, 5);
  const std::string text = unit_record(ended_write()) + "\n" + unit_record(failed) + "\n";

  for (int width : {80, 100}) {
    SCOPED_TRACE(width);
    const LogTable table = log_table(text, width);
    for (const std::string& line : table.lines) EXPECT_LE(line.size(), static_cast<size_t>(width)) << line;
    // Two heading lines, two lines for the first record, one for the second and at least two for
    // its long result make seven.
    ASSERT_GE(table.lines.size(), 7u);
    // The other columns take 45 and the seven gaps 14, so 80 leaves 21 for the device and 100
    // leaves 41. "DEVICE" has 6 letters, and with the gap of two 17 or 37 blanks follow it.
    EXPECT_EQ(table.lines[0], "START                DEVICE" + std::string(width == 80 ? 17 : 37, ' ') +
                                  "OP     STATE   EXIT  SW   SECS  SUM");
    EXPECT_EQ(table.lines[1], "    FILE: RESULT");
    EXPECT_EQ(table.lines[3], "    RADIO1: RADIO1: programmed and verified (radio software 1.2)");
    // The start was not set, so it is the zero of the clock; the dots show that the device lost
    // its beginning, and the next check that its end is still there.
    EXPECT_EQ(table.lines[4].rfind("1970-01-01 00:00:00  ...", 0), 0u) << table.lines[4];
    EXPECT_NE(table.lines[4].find("-if00-port0  write  failed  3     -    5.0   -"),
              std::string::npos)
        << table.lines[4];
    EXPECT_EQ(table.lines[5].rfind("    FLEET-SOUTH-UHF: nothing programmed: the serial port", 0), 0u);
    std::string below;
    // Joining the pieces with single blanks must give back the whole text, which proves that
    // wrapping dropped, doubled or split no word.
    for (size_t i = 5; i < table.lines.size(); ++i) {
      EXPECT_EQ(table.lines[i].rfind("    ", 0), 0u) << table.lines[i];
      below += (below.empty() ? "" : " ") + table.lines[i].substr(4);
    }
    EXPECT_EQ(below, "FLEET-SOUTH-UHF: " + why);
  }
  // A table that fits keeps a line per record.
  const LogTable wide = log_table(text, 400);
  ASSERT_EQ(wide.lines.size(), 3u);
  EXPECT_NE(wide.lines[2].find("FLEET-SOUTH-UHF  " + why), std::string::npos) << wide.lines[2];
}

TEST(FleetLog, AppendNamesTheFileThatCannotBeOpened) {
  TempDir dir;
  std::string error;
  // Opening creates a missing file but not missing directories, so this fails in open and the
  // reason is the system's own.
  EXPECT_FALSE(append_record(dir.file("no/such/log"), "{}", error));
  EXPECT_EQ(error, dir.file("no/such/log") + ": No such file or directory");
}

// A log takes records when it is empty or ends with a whole record; any other
// file, and what is no regular file, is refused with its name and why.
TEST(FleetLog, OnlyALogIsUsable) {
  TempDir dir;
  std::string record;
  // The string named `record` only receives the reason should the append fail.
  ASSERT_TRUE(append_record(dir.file("log.jsonl"), unit_record(ended_write()), record)) << record;
  write_file(dir.file("empty"), "");
  // Zero bytes without a line end: the file is refused because its tail does not end in one.
  write_file(dir.file("personality"), std::string(4104, '\0'));
  // A whole record followed by the beginning of another, as an interrupted write would leave it.
  // The good line before it must not make the file pass.
  write_file(dir.file("cut"), read_file(dir.file("log.jsonl")) + "{\"device\": \"x\"");
  write_file(dir.file("text"), "line one\nline two\n");
  // No one reads from this fifo, so a blocking open for writing would hang the test; open_log must
  // come back at once.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool usable;
    std::string error;
  };
  // The new file is created by the check itself. The fifo already fails in open, /dev/null opens
  // and is refused by its type, and the directory gives the system's own reason.
  const Case cases[] = {
      {dir.file("log.jsonl"), true, ""},
      {dir.file("empty"), true, ""},
      {dir.file("new.jsonl"), true, ""},
      {dir.file("personality"), false, "not a radfleet log (it does not end with a unit record); nothing was added"},
      {dir.file("cut"), false, "not a radfleet log (it does not end with a unit record); nothing was added"},
      {dir.file("text"), false, "not a radfleet log (it does not end with a unit record); nothing was added"},
      {dir.file("fifo"), false, "a fifo, not a regular file"},
      {"/dev/null", false, "a device, not a regular file"},
      {dir.path(), false, "Is a directory"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(log_usable(c.path, error), c.usable) << c.path;
    EXPECT_EQ(error, c.usable ? "" : c.path + ": " + c.error) << c.path;
  }
  // Being refused must also leave the file's content untouched.
  EXPECT_EQ(read_file(dir.file("personality")), std::string(4104, '\0'));
}

// On a full disk a record is written whole or not at all: the part that got
// in is cut off again, the reason is the write's own, and the next record
// starts on a line of its own.
TEST(FleetLog, ARecordIsWrittenWholeOrNotAtAll) {
  TempDir dir;
  const std::string log = dir.file("shop.jsonl");
  std::string error;
  ASSERT_TRUE(append_record(log, unit_record(ended_write()), error)) << error;
  const std::string before = read_file(log);
  // The size limit holds for a whole process and cannot be raised again without privilege, so it
  // is set in a child; the parent must still be able to append afterwards.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file may grow by 10 bytes only, as a disk with 10 bytes free.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {static_cast<rlim_t>(before.size() + 10), static_cast<rlim_t>(before.size() + 10)};
    // The exit codes tell the parent what went wrong: 10 the limit could not be set, 11 the append
    // claimed success, 12 the reason was another. _exit leaves without running the test program's
    // own clean-up a second time.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    std::string why;
    if (append_record(log, unit_record(ended_write()), why)) _exit(11);
    _exit(why == log + ": File too large" ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The first write got 10 bytes in and the next one failed; equal content shows that those 10
  // were cut off.
  EXPECT_EQ(read_file(log), before);
  ASSERT_TRUE(append_record(log, unit_record(ended_write()), error)) << error;
  // Both records come from the same fixed unit, so the log must be exactly its first content
  // twice.
  EXPECT_EQ(read_file(log), before + before);
  EXPECT_TRUE(log_usable(log, error)) << error;
}

}  // namespace
