// Host device lines.
#include "platform/posix/termios_line.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/serial_devices.h"
#include "platform/vpc/virtual_pc.h"
#include "testing/temp_dir.h"

namespace {

TEST(TermiosLineTest, FailuresNameTheDeviceAndTheReason) {
  TempDir sys;
  std::filesystem::create_directories(sys.file("class/tty/ttyS2"));
  write_file(sys.file("class/tty/ttyS2/type"), "0\n");
  std::filesystem::create_directories(sys.file("class/tty/ttyS0"));
  write_file(sys.file("class/tty/ttyS0/type"), "4\n");
  SystemRoots roots;
  roots.sys = sys.path();
  struct Case {
    const char* path;
    int error;
    const char* text;
  };
  const Case cases[] = {
      {"/dev/ttyS1", EBUSY, "/dev/ttyS1: in use by another program"},
      {"/dev/null", ENOTTY, "/dev/null: not a serial device"},
      {"/dev/ttyS2", EIO, "/dev/ttyS2: no serial port hardware\nbehind this device"},
      {"/dev/ttyS0", EIO, "/dev/ttyS0: Input/output error"},  // a UART that fails
      {"/dev/ttyUSB0", ENODEV, "/dev/ttyUSB0: No such device"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TermiosLine::describe_failure(c.path, c.error, roots), c.text) << c.path;
  }
}

TEST(TermiosLineTest, DeviceThatIsNoSerialPortFailsTheClaim) {
  TermiosLine line("/dev/null");
  char reason[160];
  EXPECT_EQ(line.claim(reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "/dev/null: not a serial device");
  EXPECT_FALSE(line.claimed());
}

double elapsed_ms(const struct timespec& since) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - since.tv_sec) * 1e3 +
         static_cast<double>(now.tv_nsec - since.tv_nsec) / 1e6;
}

// A line claimed on a fresh pseudo-terminal; `far` is its other side.
class ClaimedPseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(far, 0);
    ASSERT_EQ(grantpt(far), 0);
    ASSERT_EQ(unlockpt(far), 0);
    char reason[160];
    ASSERT_EQ(line.claim(reason, sizeof reason), 1) << reason;
  }
  void TearDown() override {
    line.release();
    if (far >= 0) close(far);
  }
  int far = posix_openpt(O_RDWR | O_NOCTTY);
  TermiosLine line{far >= 0 ? ptsname(far) : ""};
};

// A pseudo-terminal whose other side never reads: its output fills and stays
// full. The change of speed is not held beyond its bound, takes effect, and a
// full device is not taken for a gone one. (Linux's pseudo-terminals report no
// output queue, so their drain returns at once; a UART's that cannot send does
// block, which scripts/kernel_test shows on a kernel serial driver.)
TEST_F(ClaimedPseudoTerminal, SpeedChangeOnADeviceThatNeverDrainsIsBounded) {
  line.set_setting({384, 0x03});  // 300 bit/s
  for (int i = 0; i < 100000; ++i) line.transmit('x', {384, 0x03}, 0);
  uint8_t more = 'x';
  ASSERT_EQ(write(line.wait_handle(), &more, 1), -1);  // the output is full
  ASSERT_EQ(errno, EAGAIN);
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  line.set_setting({96, 0x03});  // 1200 bit/s
  EXPECT_LT(elapsed_ms(start), 2 * TermiosLine::SETTING_DRAIN_LIMIT_MS + 500.0);
  EXPECT_FALSE(line.lost());
  struct termios now;
  ASSERT_EQ(tcgetattr(far, &now), 0);
  EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B1200));
  clock_gettime(CLOCK_MONOTONIC, &start);
  line.release();
  EXPECT_LT(elapsed_ms(start), 2 * TermiosLine::DRAIN_LIMIT_MS + 500.0);
}

int blocks_until_a_signal(void*) { return pause(); }

int interrupted_once(void* calls) {
  int& n = *static_cast<int*>(calls);
  if (++n == 1) {
    errno = EINTR;  // another signal (a stop) came during the first call
    return -1;
  }
  return 7;
}

TEST(CallWithinTest, BoundsABlockedCallAndLeavesTheAlarmSignalAsFound) {
  struct sigaction before;
  ASSERT_EQ(sigaction(SIGALRM, nullptr, &before), 0);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  errno = 0;
  EXPECT_EQ(call_within(50, blocks_until_a_signal, nullptr), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  double ms = (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
  EXPECT_GE(ms, 50.0);
  EXPECT_LT(ms, 2000.0);  // ended by the timer, not by chance

  int calls = 0;
  EXPECT_EQ(call_within(1000, interrupted_once, &calls), 7);
  EXPECT_EQ(calls, 2);  // an early signal does not end the wait
  struct sigaction after;
  ASSERT_EQ(sigaction(SIGALRM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_EQ(after.sa_flags & SA_RESTART, before.sa_flags & SA_RESTART);
}

// What the device has read reaches the UART no faster than the line runs: one
// character time apart, less the half bit a receiver allows (it hunts for the
// next start bit from the middle of the stop bit).
TEST_F(ClaimedPseudoTerminal, CharactersReadGoToTheUartAtTheLinesPace) {
  line.set_setting(LINE_1200_8N1);
  const LineTime character = line_character_time(LINE_1200_8N1);
  const LineTime bit = character / 10;
  // Sends `text` from the far end and lets the line read it at `now`; returns
  // the arrival times it gives the characters.
  auto arrivals = [&](const char* text, LineTime now) {
    EXPECT_EQ(write(far, text, strlen(text)), static_cast<ssize_t>(strlen(text)));
    struct pollfd p = {line.wait_handle(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 2000), 1);
    line.poll(now);
    std::vector<LineTime> times;
    for (LineTime t; (t = line.next_event()) != LINE_NEVER;) {
      uint8_t byte;
      LineSetting sent;
      EXPECT_EQ(line.receive(t, &byte, &sent), 1);
      times.push_back(t);
    }
    return times;
  };
  const LineTime t0 = 1000 * character;
  EXPECT_EQ(arrivals("A", t0), std::vector<LineTime>{t0});
  // Read a little early (the host woke early): taken at once.
  LineTime t1 = t0 + character - bit / 4;
  EXPECT_EQ(arrivals("B", t1), std::vector<LineTime>{t1});
  // Read more than half a bit early: held until a character time after the last.
  LineTime t2 = t1 + character - 2 * bit;
  EXPECT_EQ(arrivals("C", t2), std::vector<LineTime>{t1 + character});
  // Several read at once: a character time apart from now.
  LineTime t3 = t2 + 50 * character;
  EXPECT_EQ(arrivals("DEF", t3), (std::vector<LineTime>{t3, t3 + character, t3 + 2 * character}));
}

}  // namespace

namespace {

// A peer far faster than the line (a pseudo-terminal, a USB CDC-ACM device)
// fills only what a UART and its driver hold; the rest is read, dropped and
// counted, and the first characters are the ones kept.
TEST_F(ClaimedPseudoTerminal, AFloodKeepsAFewKilobytesAndCountsTheRest) {
  line.set_setting(LINE_1200_8N1);
  ASSERT_EQ(fcntl(far, F_SETFL, fcntl(far, F_GETFL) | O_NONBLOCK), 0);
  std::string sent;
  for (int i = 0; i < 20000; ++i) sent += static_cast<char>('A' + i % 26);
  size_t written = 0;
  while (written < sent.size()) {
    ssize_t n = write(far, sent.data() + written, sent.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else {
      ASSERT_EQ(errno, EAGAIN);
    }
    struct pollfd p = {line.wait_handle(), POLLIN, 0};
    if (::poll(&p, 1, 1000) == 1) line.poll(0);
  }
  // What the pseudo-terminal still holds.
  struct pollfd p = {line.wait_handle(), POLLIN, 0};
  while (::poll(&p, 1, 200) == 1) line.poll(0);
  std::string kept;
  for (LineTime t; (t = line.next_event()) != LINE_NEVER;) {
    uint8_t byte;
    LineSetting setting;
    ASSERT_EQ(line.receive(t, &byte, &setting), 1);
    kept += static_cast<char>(byte);
  }
  EXPECT_EQ(kept, sent.substr(0, TermiosLine::INPUT_LIMIT));
  EXPECT_EQ(line.dropped(), sent.size() - TermiosLine::INPUT_LIMIT);
  EXPECT_FALSE(line.lost());
}

}  // namespace
