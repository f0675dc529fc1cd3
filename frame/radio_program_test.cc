// The radio programs' glue on Linux, with the real program and a pseudo-terminal
// as its serial device: a second stop signal still lets "G9" out and the device
// gets its settings and exclusive hold back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/fixtures.h"
#include "testing/temp_dir.h"

namespace {

void pause_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&t, nullptr);
}

TEST(RadioProgram, SecondSignalStillGivesTheDeviceBack) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave_path = ptsname(master);
  // The test's own handle keeps the device's settings between the program's opens.
  int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);

  TempDir dir;
  write_file(dir.file("RADIO1"), fixture("RADIO1"));
  std::string file = dir.file("RADIO1");
  ChildProcess radwrite({"radwrite", file}, {"", {"RADIO_COM1=" + slave_path}, ""});
  ASSERT_TRUE(radwrite.started());

  // Wait until the program holds the device (its "PROG" arrives), then stop it twice.
  char c;
  int got = 0;
  for (int i = 0; i < 300 && got <= 0; ++i) {
    pause_ms(10);
    got = static_cast<int>(read(master, &c, 1));
    if (got < 0) fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ASSERT_GT(got, 0) << "radwrite sent nothing";
  int held = 0;
  ASSERT_EQ(ioctl(slave, TIOCGEXCL, &held), 0);
  EXPECT_EQ(held, 1) << "the program holds the device exclusively";
  // Two signals sent at once would arrive as one; the second follows while the
  // first stop waits out the answer to the request in flight.
  radwrite.signal(SIGTERM);
  pause_ms(50);
  radwrite.signal(SIGTERM);
  EXPECT_EQ(radwrite.wait(), 128 + SIGTERM) << radwrite.err();
  // What the radio would have heard: "G9" last, after the handshake's requests.
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::string sent(1, c);
  char buffer[256];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) sent.append(buffer, static_cast<size_t>(n));
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.substr(sent.size() - 2), "G9") << sent;

  ASSERT_EQ(ioctl(slave, TIOCGEXCL, &held), 0);
  EXPECT_EQ(held, 0) << "exclusive hold released";
  struct termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(read_file(file), fixture("RADIO1"));
  close(slave);
  close(master);
}

// Runs build/bin/`program` with `args` in `dir`, without a terminal, with
// RADIO_COM1 and RADIO_COM2 set to `com1` and `com2`; its standard output and
// error go to `out` and `err`. Returns the exit status.
int run_with_ports(const TempDir& dir, const std::string& program, std::vector<std::string> args,
                   const char* com1, const char* com2, std::string& out, std::string& err) {
  args.insert(args.begin(), program);
  ChildRun run = run_child(args, {dir.path(), {std::string("RADIO_COM1=") + com1,
                                               std::string("RADIO_COM2=") + com2}, ""});
  out = run.out;
  err = run.err;
  return run.status;
}

// --port names the device of the run over the setup file (COM1 beside the
// programs) and the environment (no device there at all).
TEST(RadioProgram, PortOnTheCommandLine) {
  TempDir dir;
  write_file(dir.file("RADIO1"), fixture("RADIO1"));
  std::string out, err;
  EXPECT_EQ(run_with_ports(dir, "radwrite", {"--port", "sim:", "RADIO1"}, "/nonexistent/ttyUSB8",
                           "/nonexistent/ttyUSB9", out, err),
            0)
      << err;
  EXPECT_NE(err.find("radwrite: RADIO1: programmed and verified (radio software 1.2)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(run_with_ports(dir, "radread", {"RADIO2", "--port=sim:"}, "/nonexistent/ttyUSB8",
                           "/nonexistent/ttyUSB9", out, err),
            0)
      << err;
  EXPECT_NE(err.find("radread: RADIO2: saved (radio software 1.2)\n"), std::string::npos) << err;

  // --ports marks the port the run would use and says why.
  EXPECT_EQ(run_with_ports(dir, "radwrite", {"--ports", "--port", "sim:"}, "/nonexistent/ttyUSB8",
                           "/nonexistent/ttyUSB9", out, err),
            0)
      << err;
  EXPECT_EQ(out.rfind("COM1 is sim: (--port)  <- this run\nCOM2 is /nonexistent/ttyUSB9 (RADIO_COM2)\n",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("\nradwrite would use COM1 (--port)\n"), std::string::npos) << out;
  EXPECT_EQ(run_with_ports(dir, "radread", {"--ports"}, "/nonexistent/ttyUSB8",
                           "/nonexistent/ttyUSB9", out, err),
            0)
      << err;
  EXPECT_EQ(out.rfind("COM1 is /nonexistent/ttyUSB8 (RADIO_COM1)  <- this run\n", 0), 0u) << out;
  EXPECT_NE(out.find("\nradread would use COM1 (setup file " + std::string(SUITE_BIN_DIR) +
                     "/kpz.ovr)\n"),
            std::string::npos)
      << out;
  // --image uses no port.
  EXPECT_EQ(run_with_ports(dir, "radwrite", {"--port", "sim:", "--image", "X.IMG", "RADIO1"},
                           "", "", out, err),
            2);
  EXPECT_EQ(err, "radwrite: --trace and --port are for a radio link, and --image uses none; see "
                 "radwrite --help\n");
}

}  // namespace
