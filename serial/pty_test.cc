// The driver over a real pseudo-terminal pair through the termios line, in real time.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/posix/termios_line.h"
#include "platform/vpc/virtual_pc.h"
#include "serial/byte_io.h"
#include "serial/uart.h"

namespace {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) slave_ = ptsname(master_);
  }
  ~PseudoTerminal() { close_master(); }
  void close_master() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  int master() const { return master_; }
  const std::string& slave() const { return slave_; }
  // Reads what the master end has, waiting up to `ms` for the first byte.
  std::string read_all(int ms) {
    std::string got;
    struct pollfd p = {master_, POLLIN, 0};
    while (poll(&p, 1, got.empty() ? ms : 50) > 0) {
      char buffer[64];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// Whether the slave is held in exclusive mode, as another program would see it:
// refused (EBUSY) to a normal user, reported by TIOCGEXCL to root, who may open it.
int exclusive(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == EBUSY ? 1 : -1;
  int held = -1;
  if (ioctl(fd, TIOCGEXCL, &held) != 0) held = -1;
  close(fd);
  return held;
}

TEST(PtyTest, DriverTalksOverARealPseudoTerminal) {
  PseudoTerminal pty;
  ASSERT_GE(pty.master(), 0);
  ASSERT_FALSE(pty.slave().empty());
  struct termios before;
  ASSERT_EQ(tcgetattr(pty.master(), &before), 0);
  VirtualPc pc(ClockMode::real);
  ScopedVirtualPc installed(pc);
  pc.attach_device(0, pty.slave());
  ASSERT_EQ(pc.bios_word(0), 0x3F8);
  ring_reset(0);
  ASSERT_EQ(comm_open(1), 1);
  EXPECT_EQ(exclusive(pty.slave()), 1);
  // A second program (here another line on the same device) finds it busy.
  TermiosLine second(pty.slave());
  char reason[48];
  EXPECT_EQ(second.claim(reason, sizeof reason), 0);
  EXPECT_EQ(std::string(reason), pty.slave() + ": in use by another program");

  set_line(0, 96, 3, 0, 0);
  {
    // The master end reports the slave's settings, without a second open.
    struct termios now;
    ASSERT_EQ(tcgetattr(pty.master(), &now), 0);
    EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B1200));
    EXPECT_EQ(now.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(now.c_cflag & CLOCAL);
    EXPECT_TRUE(now.c_cflag & CREAD);
    EXPECT_FALSE(now.c_iflag & (IXON | IXOFF));
    EXPECT_FALSE(now.c_lflag & (ICANON | ECHO));
  }

  EXPECT_EQ(send_string("G2", 0), 2);
  EXPECT_EQ(pty.read_all(1000), "G2");
  ASSERT_EQ(write(pty.master(), "\x31\x32\x8D", 3), 3);
  char reply[5];
  EXPECT_EQ(receive_marked(reply, 4, 0, 100), 2);
  EXPECT_STREQ(reply, "12");

  ASSERT_EQ(comm_close(1), 1);
  // The hold is released and the settings are back as they were found.
  EXPECT_EQ(exclusive(pty.slave()), 0);
  {
    struct termios after;
    ASSERT_EQ(tcgetattr(pty.master(), &after), 0);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
  }
  EXPECT_EQ(second.claim(reason, sizeof reason), 1);
  second.release();

  // The device goes away while taken over: the line falls silent, nothing breaks.
  ASSERT_EQ(comm_open(1), 1);
  pty.close_master();
  long idles = pc.idle_calls;
  EXPECT_EQ(receive_byte(0, 10), -1);
  auto* device = dynamic_cast<TermiosLine*>(pc.line(0));
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->lost());
  EXPECT_EQ(device->wait_handle(), -1);
  // A wait wakes about once a centisecond; a hung-up descriptor that kept waking
  // it would show thousands of passes here.
  EXPECT_LT(pc.idle_calls - idles, 100);
  EXPECT_EQ(send_byte('x', 0), 1);
  EXPECT_EQ(receive_byte(0, 5), -1);
  EXPECT_EQ(comm_close(1), 1);
}

}  // namespace
