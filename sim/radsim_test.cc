// radsim in real time over its pseudo-terminal, driven by a small client as a PC
// program would drive it: the line settings made through termios, two program runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/posix/posix_file.h"
#include "platform/posix/termios_line.h"
#include "sim/radsim_main.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

// Reads `count` bytes, or fewer when nothing comes for `guard_ms` (a guard against a
// hang, not a timing requirement).
std::string read_some(int fd, size_t count, int guard_ms = 3000) {
  std::string got;
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, guard_ms) <= 0) break;
    char buffer[64];
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

void set_speed(int fd, speed_t speed) {
  termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

// Sends as a PC's UART does: one character, then its ten bit times on the wire before
// the next, so that a change of speed after it never overtakes it.
void send(int fd, const std::string& text, unsigned rate) {
  for (char c : text) {
    ASSERT_EQ(write(fd, &c, 1), 1);
    usleep(10000000 / rate);
  }
}

TEST(Radsim, ServesSessionsOverItsPseudoTerminal) {
  TempDir dir;
  std::string memory = dir.file("radio.img");
  std::string log = dir.file("radsim.log");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = std::string(SUITE_BIN_DIR) + "/radsim";
  // The read reply is cut to 8 characters so that the run stays short.
  const char* argv[] = {program.c_str(), "--memory", memory.c_str(), "--log", log.c_str(),
                        "--fault", "stop-read=8", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv),
                        environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  std::string path;
  for (;;) {
    std::string one = read_some(out[0], 1);
    if (one.empty() || one == "\n") break;
    path += one;
  }
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;

  // First program run: handshake, identification, one write line, a read, leave.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  set_speed(fd, B300);
  send(fd, "PROG", 300);
  EXPECT_EQ(read_some(fd, 1), "H");
  set_speed(fd, B1200);
  send(fd, "G2", 1200);
  EXPECT_EQ(read_some(fd, 4), "SR12");
  send(fd, "G1040000DEADBEEF", 1200);
  send(fd, "G7", 1200);
  EXPECT_EQ(read_some(fd, 8), "DEADBEEF");
  send(fd, "G9", 1200);
  // "G9" saves the memory. Waiting for that also keeps the next speed change from
  // overtaking the "G9" on its way into radsim.
  for (int i = 0; i < 1500 && read_file(memory).substr(0, 4) != "\xDE\xAD\xBE\xEF"; ++i) {
    usleep(2000);
  }
  EXPECT_EQ(read_file(memory).substr(0, 4), "\xDE\xAD\xBE\xEF");
  close(fd);

  // Second run on the same terminal: the radio left programming mode on "G9". This
  // run ends without "G9"; the stop signal saves what it wrote.
  fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  set_speed(fd, B300);
  send(fd, "PROG", 300);
  EXPECT_EQ(read_some(fd, 1), "H");
  set_speed(fd, B1200);
  send(fd, "G101001077", 1200);
  close(fd);

  if (::testing::Test::HasFailure()) fprintf(stderr, "%s", read_file(log).c_str());
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(out[0]);

  std::string image = read_file(memory);
  ASSERT_EQ(image.size(), 512u);
  EXPECT_EQ(image.substr(0, 4), "\xDE\xAD\xBE\xEF");
  std::string rest(508, '\0');
  rest[0x10 - 4] = '\x77';
  EXPECT_EQ(image.substr(4), rest);
  std::string transcript = read_file(log);
  EXPECT_NE(transcript.find(" pc      300 0x50 P\n"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find(" radio   300 0x48 H\n"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find(" pc     1200 0x47 G\n"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find(" radio  1200 0x53 S\n"), std::string::npos) << transcript;
}

// Failures to start come before the terminal is opened: nothing on standard output.
TEST(Radsim, RefusesBadOptionsAndMemoryFiles) {
  TempDir dir;
  std::string memory = dir.file("short.img");
  write_file(memory, "abc");
  PosixFileSystem fs;
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  for (const Case& c : {Case{{"--fault", "nosuch"}, 2}, Case{{"--software"}, 2},
                        Case{{"--memory", memory, "extra"}, 2}, Case{{"-x"}, 2},
                        Case{{"--memory", memory}, 1},
                        Case{{"--log", dir.file("no/such/dir/log")}, 1}}) {
    std::vector<char*> argv{const_cast<char*>("radsim")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    testing::internal::CaptureStdout();
    int status = radsim_main(static_cast<int>(argv.size()), argv.data(), fs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(status, c.status) << c.args[0];
  }
  EXPECT_EQ(read_file(memory), "abc");
}

TEST(Radsim, TermiosSpeedAndFraming) {
  termios t{};
  cfsetospeed(&t, B1200);
  t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
  LineSetting s{};
  ASSERT_EQ(termios_line_setting(t, &s), 1);
  EXPECT_EQ(s.divisor, 96);
  EXPECT_EQ(s.line_control, 0x02 | 0x04 | 0x18);  // 7 data bits, 2 stop bits, even parity
  struct termios back{};
  termios_set_line(&back, s);
  EXPECT_EQ(cfgetospeed(&back), B1200);
  EXPECT_EQ(back.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD), static_cast<tcflag_t>(CS7 | CSTOPB | PARENB));
  cfsetospeed(&t, B0);
  EXPECT_EQ(termios_line_setting(t, &s), 0);  // no speed: the last known is kept
}

}  // namespace

namespace {

// --version is the suite's, as in every program; --software is the radio's.
TEST(Radsim, VersionAndHelp) {
  PosixFileSystem fs;
  for (const char* option : {"--version", "-h"}) {
    std::vector<char*> argv{const_cast<char*>("radsim"), const_cast<char*>(option)};
    testing::internal::CaptureStdout();
    int status = radsim_main(2, argv.data(), fs);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << option;
    if (std::string(option) == "--version") {
      EXPECT_EQ(out, "radsim " SUITE_VERSION "\n");
    } else {
      EXPECT_EQ(out.rfind("Usage: radsim", 0), 0u) << out;
      EXPECT_NE(out.find("  --software XY"), std::string::npos) << out;
    }
  }
}

}  // namespace

namespace {

// Two radsims on one memory file, as two programs: the second is refused at
// its start, with a message, and the first one's memory stays as it was.
TEST(Radsim, ASecondRadsimOnTheSameMemoryIsRefused) {
  TempDir dir;
  const std::string memory = dir.file("radio.img");
  const std::string program = std::string(SUITE_BIN_DIR) + "/radsim";
  auto spawn = [&](int out_fd, int err_fd, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    const char* argv[] = {program.c_str(), "--memory", memory.c_str(), nullptr};
    int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    return result;
  };
  int first_out[2];
  ASSERT_EQ(pipe(first_out), 0);
  pid_t first = 0;
  ASSERT_EQ(spawn(first_out[1], -1, first), 0);
  close(first_out[1]);
  // Its first line, the terminal's path, comes once the memory is held.
  std::string path;
  for (std::string one = read_some(first_out[0], 1); !one.empty() && one != "\n";
       one = read_some(first_out[0], 1)) {
    path += one;
  }
  EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;

  int second_out[2], second_err[2];
  ASSERT_EQ(pipe(second_out), 0);
  ASSERT_EQ(pipe(second_err), 0);
  pid_t second = 0;
  ASSERT_EQ(spawn(second_out[1], second_err[1], second), 0);
  close(second_out[1]);
  close(second_err[1]);
  // Bounded: a second radsim that started would serve until stopped.
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 300 && (ended = waitpid(second, &status, WNOHANG)) == 0; ++i) usleep(10000);
  if (ended == 0) {
    kill(second, SIGKILL);
    waitpid(second, &status, 0);
    ADD_FAILURE() << "the second radsim started on the same memory file";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(read_some(second_out[0], 1, 200), "");  // no terminal was offered
  EXPECT_EQ(read_some(second_err[0], 200, 500),
            "radsim: " + memory + ": Is in use by another program (another radsim on the same memory file?)\n");
  close(second_out[0]);
  close(second_err[0]);

  kill(first, SIGTERM);
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(first_out[0]);
  EXPECT_EQ(read_file(memory), std::string(512, '\0'));
}

}  // namespace
