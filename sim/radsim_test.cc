// radsim in real time over its pseudo-terminal, driven by a small client as a PC
// program would drive it: the line settings made through termios, two program runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/posix_file.h"
#include "platform/posix/termios_line.h"
#include "sim/radsim_main.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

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
  // The read reply is cut to 8 characters so that the run stays short.
  ChildProcess radsim({"radsim", "--memory", memory, "--log", log, "--fault", "stop-read=8"});
  const std::vector<std::string> lines = radsim.output_lines(1, 5);
  ASSERT_EQ(lines.size(), 1u) << radsim.err();
  const std::string path = lines[0];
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
  radsim.signal(SIGTERM);
  EXPECT_EQ(radsim.wait(), 0);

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
  ChildProcess first({"radsim", "--memory", memory});
  // Its first line, the terminal's path, comes once the memory is held.
  const std::vector<std::string> lines = first.output_lines(1, 5);
  ASSERT_EQ(lines.size(), 1u) << first.err();
  EXPECT_EQ(lines[0].rfind("/dev/pts/", 0), 0u) << lines[0];

  ChildProcess second({"radsim", "--memory", memory});
  // Bounded: a second radsim that started would serve until stopped.
  if (!second.ended_within(3)) {
    second.signal(SIGKILL);
    ADD_FAILURE() << "the second radsim started on the same memory file";
  }
  EXPECT_EQ(second.wait(), 1);
  EXPECT_EQ(second.out(), "");  // no terminal was offered
  EXPECT_EQ(second.err(),
            "radsim: " + memory + ": Is in use by another program (another radsim on the same memory file?)\n");

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(read_file(memory), std::string(512, '\0'));
}

}  // namespace

namespace {

// The times of the transcript's lines of `direction` ("radio", "pc"), in
// microseconds, in order.
std::vector<long long> transcript_times(const std::string& transcript, const std::string& direction) {
  std::vector<long long> times;
  for (size_t at = 0; at < transcript.size();) {
    size_t end = transcript.find('\n', at);
    if (end == std::string::npos) end = transcript.size();
    const std::string line = transcript.substr(at, end - at);
    const size_t dot = line.find('.');
    const size_t blank = line.find(' ');
    if (dot != std::string::npos && blank != std::string::npos && line.compare(blank + 1, direction.size() + 1,
                                                                               direction + " ") == 0) {
      times.push_back(std::stoll(line.substr(0, dot)) * 1000000 + std::stoll(line.substr(dot + 1, blank - dot - 1)));
    }
    at = end + 1;
  }
  return times;
}

// radsim and radwrite both ten times as fast: a registered-size run (backup, write,
// verify) as on a real line, in a tenth of the time. In the radio's own time each
// character still takes its line time; the program's time-outs held.
TEST(Radsim, ATimeScaleRunsRadioAndProgramAsOnALineThatManyTimesFaster) {
  TempDir dir;
  const std::string memory = dir.file("radio.img");
  const std::string log = dir.file("radsim.log");
  write_file(dir.file("RADIO1"), read_file(SUITE_SOURCE_DIR "/testing/data/RADIO1"));
  ASSERT_EQ(run_child({"radwrite", "--image", dir.file("RADIO1.img"), dir.file("RADIO1")}).status, 0);
  ChildProcess radsim({"radsim", "--memory", memory, "--log", log, "--time-scale", "10"});
  const std::vector<std::string> lines = radsim.output_lines(1, 5);
  ASSERT_EQ(lines.size(), 1u) << radsim.err();

  timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  const ChildRun run = run_child({"radwrite", "--port", lines[0], "--backup", dir.file("OLD.IMG"), dir.file("RADIO1")},
                                 {"", {"RADIO_TIME_SCALE=10"}, ""});
  clock_gettime(CLOCK_MONOTONIC, &after);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("programmed and verified (radio software 1.2)"), std::string::npos) << run.err;
  radsim.signal(SIGTERM);
  EXPECT_EQ(radsim.wait(), 0);
  EXPECT_EQ(read_file(memory), read_file(dir.file("RADIO1.img")));
  EXPECT_EQ(read_file(dir.file("OLD.IMG")), std::string(512, '\0'));

  // The radio's time: two image reads of 1025 characters, each 1/120 s after the one
  // before (8333 us, to the transcript's microsecond), and 16 write lines between.
  const std::string transcript = read_file(log);
  const std::vector<long long> sent = transcript_times(transcript, "radio");
  ASSERT_GE(sent.size(), 2050u) << transcript.substr(0, 2000);
  size_t back_to_back = 0;
  for (size_t i = 1; i < sent.size(); ++i) back_to_back += sent[i] - sent[i - 1] >= 8332 && sent[i] - sent[i - 1] <= 8334;
  EXPECT_GE(back_to_back, 2040u);
  const std::vector<long long> heard = transcript_times(transcript, "pc");
  ASSERT_FALSE(heard.empty());
  const double radio_seconds = static_cast<double>(heard.back() - heard.front()) / 1e6;
  const double real_seconds = static_cast<double>(after.tv_sec - before.tv_sec) +
                              static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
  // About 30 s of the radio's time; a tenth of it in real time (loose for a loaded host).
  EXPECT_GT(radio_seconds, 25.0);
  EXPECT_LT(real_seconds, radio_seconds / 4) << radio_seconds;
}

}  // namespace

namespace {

// A program's last characters that radsim reads only after the program gave the line
// back (radsim held off meanwhile, as by a loaded host): they count at the setting
// the program sent them with, as on a wire, so the radio leaves programming mode.
TEST(Radsim, WhatAProgramSentBeforeGivingTheLineBackCountsAtItsSetting) {
  TempDir dir;
  const std::string memory = dir.file("radio.img");
  ChildProcess radsim({"radsim", "--memory", memory});
  const std::vector<std::string> lines = radsim.output_lines(1, 5);
  ASSERT_EQ(lines.size(), 1u) << radsim.err();
  int fd = open(lines[0].c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios found;
  ASSERT_EQ(tcgetattr(fd, &found), 0);
  set_speed(fd, B300);
  send(fd, "PROG", 300);
  ASSERT_EQ(read_some(fd, 1), "H");
  set_speed(fd, B1200);
  send(fd, "G1040000DEADBEEF", 1200);
  // The answer shows that the radio has taken everything before it.
  send(fd, "G2", 1200);
  ASSERT_EQ(read_some(fd, 4), "SR12");

  radsim.signal(SIGSTOP);
  ASSERT_EQ(write(fd, "G9", 2), 2);
  // As a program's release does: the settings as found, then the line closed.
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &found), 0);
  close(fd);
  radsim.signal(SIGCONT);
  for (int i = 0; i < 1500 && read_file(memory).substr(0, 4) != "\xDE\xAD\xBE\xEF"; ++i) usleep(2000);
  EXPECT_EQ(read_file(memory).substr(0, 4), "\xDE\xAD\xBE\xEF");  // saved on "G9"

  // Out of programming mode: the next run's "PROG" at 300 bit/s is answered.
  fd = open(lines[0].c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  set_speed(fd, B300);
  send(fd, "PROG", 300);
  EXPECT_EQ(read_some(fd, 1), "H");
  close(fd);
  radsim.signal(SIGTERM);
  EXPECT_EQ(radsim.wait(), 0);
}

}  // namespace
