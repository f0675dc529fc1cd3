// The radio programs' glue on Linux, with the real program and a pseudo-terminal
// as its serial device: a second stop signal still lets "G9" out and the device
// gets its settings and exclusive hold back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "testing/fixtures.h"
#include "testing/temp_dir.h"

extern char** environ;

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
  const std::string program = std::string(SUITE_BIN_DIR) + "/radwrite";
  const std::string com1 = "RADIO_COM1=" + slave_path;
  std::string file = dir.file("RADIO1");
  char* argv[] = {const_cast<char*>(program.c_str()), file.data(), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (strncmp(*e, "RADIO_COM1=", 11) != 0) env.push_back(*e);
  }
  env.push_back(const_cast<char*>(com1.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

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
  kill(pid, SIGTERM);
  pause_ms(50);
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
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

}  // namespace
