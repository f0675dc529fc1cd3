// radfleet's children: lines read from a pipe as they come, a child started on its
// device with nothing of RADIO_COM1 or RADIO_COM2, and its end reaped.
#include "fleet/fleet_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace {

TEST(FleetChild, LinesAreHandedWholeAsTheyCome) {
  struct Case {
    const char* what;
    // Split where a real pipe might cut the text: "writing 4" must stay in `partial` until "0 %"
    // and its line end arrive.
    std::vector<std::string> writes;  // each written, then read
    bool close_after;
    std::vector<std::string> lines;
  };
  // Longer than the 4096 limit, yet small enough for a Linux pipe to take in one write.
  const std::string long_line(5000, 'x');
  const Case cases[] = {
      {"a line cut between two writes", {"writing 4", "0 %\ndone\n"}, false, {"writing 40 %", "done"}},
      {"an empty line is a line", {"\n\nend\n"}, false, {"", "", "end"}},
      {"a last line without its end, once the writer has gone", {"one\ntwo"}, true, {"one", "two"}},
      {"nothing begun, and the writer gone", {"one\n"}, true, {"one"}},
      {"a line without an end past 4096 characters is taken as it stands", {long_line, "y\n"}, false,
       {long_line, "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    // Without O_NONBLOCK read_lines would hang on the emptied pipe, because the test itself holds
    // the write end open.
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    std::string partial;
    std::vector<std::string> heard;
    bool open = true;
    for (const std::string& w : c.writes) {
      ASSERT_EQ(write(fds[1], w.data(), w.size()), static_cast<ssize_t>(w.size()));
      open = read_lines(fds[0], partial, [&](const std::string& line) { heard.push_back(line); });
      // As long as the writer is there, the result must be true, even when the pipe has been
      // emptied.
      EXPECT_TRUE(open);
    }
    if (c.close_after) {
      close(fds[1]);
      fds[1] = -1;
      // This read finds no new bytes, only the end of the pipe, and that is what hands over an
      // unfinished "two".
      open = read_lines(fds[0], partial, [&](const std::string& line) { heard.push_back(line); });
    }
    EXPECT_EQ(open, !c.close_after);
    EXPECT_EQ(heard, c.lines);
    // Holds for every row: the text ends in a line end, was flushed as too long, or was handed
    // over at the close.
    EXPECT_EQ(partial, "");
    close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
}

// A stand-in for radwrite: tells its arguments and what it sees of RADIO_COM1 and
// RADIO_COM2 on standard error, and ends as its first operand says.
void write_program(const TempDir& dir) {
  // start_fleet_child puts "--port DEVICE" first, so $1 to $4 are "--port", the device, "--" and
  // the operand. The form ${NAME-unset} prints "unset" only for a variable that is absent; one
  // passed on as empty would show as nothing and fail the test.
  write_file(dir.file("program"),
             "#!/bin/sh\n"
             "echo \"args: $*\" >&2\n"
             "echo \"com: ${RADIO_COM1-unset} ${RADIO_COM2-unset}\" >&2\n"
             "printf 'last line without its end' >&2\n"
             "case \"$4\" in signal) kill -TERM $$ ;; *) exit \"$4\" ;; esac\n");
  // The file is started directly as a program, which needs the execute bit.
  chmod(dir.file("program").c_str(), 0755);
}

struct Ended {
  std::vector<std::string> lines;
  // Both start at -1, a value that neither a normal end nor a signal reports, so a child never
  // reaped cannot pass for one that ended with 0.
  int exit_status = -1;
  int signal = -1;
};

// Runs the stand-in with `last` as its operand on a device until it is reaped.
Ended run_child(const TempDir& dir, const std::string& last) {
  HostFleetSystem system;
  FleetChild child;
  std::string error;
  Ended ended;
  if (!start_fleet_child(system, {dir.file("program"), "--", last}, "/dev/ttyUSB7", -1, child, &error)) {
    ADD_FAILURE() << error;
    return ended;
  }
  // At most 1000 rounds with a pause of 5 ms, so about five seconds, after which the checks below
  // fail instead of the test hanging.
  for (int i = 0; i < 1000 && child.pid > 0; ++i) {
    read_child_lines(child, false, [&](const std::string& line) { ended.lines.push_back(line); });
    // Lines not yet read when the child ends arrive through this callback, so both lambdas append
    // to the same list and the order is kept.
    reap_fleet_children(
        system, {&child}, [&](size_t, const std::string& line) { ended.lines.push_back(line); },
        [&](size_t index, int exit_status, int signal) {
          EXPECT_EQ(index, 0u);
          ended.exit_status = exit_status;
          ended.signal = signal;
        });
    const timespec pause = {0, 5000000};
    nanosleep(&pause, nullptr);
  }
  EXPECT_EQ(child.pid, -1);
  EXPECT_EQ(child.fd, -1);
  return ended;
}

TEST(FleetChild, AChildRunsOnItsDeviceAloneAndIsReapedWithAllItWrote) {
  TempDir dir;
  write_program(dir);
  // radfleet's own environment names other devices: the child must not see them.
  const char* com1 = getenv("RADIO_COM1");
  const char* com2 = getenv("RADIO_COM2");
  // Copied, because setenv may invalidate what getenv returned; the old pointers serve afterwards
  // only to tell set from unset.
  const std::string saved[] = {com1 != nullptr ? com1 : "", com2 != nullptr ? com2 : ""};
  setenv("RADIO_COM1", "/dev/ttyS0", 1);
  setenv("RADIO_COM2", "sim:", 1);
  // Both runs must come before the variables are put back, or they would prove nothing about the
  // filtering.
  const Ended exited = run_child(dir, "3");
  const Ended killed = run_child(dir, "signal");
  // A variable that was absent is removed again and not left empty, so later tests in this process
  // see the environment as it was.
  if (com1 != nullptr) setenv("RADIO_COM1", saved[0].c_str(), 1); else unsetenv("RADIO_COM1");
  if (com2 != nullptr) setenv("RADIO_COM2", saved[1].c_str(), 1); else unsetenv("RADIO_COM2");
  const std::vector<std::string> lines = {"args: --port /dev/ttyUSB7 -- 3", "com: unset unset",
                                          "last line without its end"};
  EXPECT_EQ(exited.lines, lines);
  EXPECT_EQ(exited.exit_status, 3);
  EXPECT_EQ(exited.signal, 0);
  // A child ended by a signal has no exit status, so 0 is reported beside the signal.
  EXPECT_EQ(killed.exit_status, 0);
  EXPECT_EQ(killed.signal, SIGTERM);
  // An ASSERT, because the index in the next check needs the lines to be there.
  ASSERT_EQ(killed.lines.size(), 3u);
  EXPECT_EQ(killed.lines[0], "args: --port /dev/ttyUSB7 -- signal");
}

}  // namespace
