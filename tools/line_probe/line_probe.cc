// line_probe: a change of speed on a host serial device, driven as the virtual
// PC drives it (TermiosLine), for the kernel test.
//   line_probe DEVICE slow N   writes N bytes (a, b, ... z, a, ...) at 300 bit/s
//                              at once, then changes to 1200 bit/s while they
//                              are still in the kernel's queue: its output is
//                              held (tcflow) and let go 30 ms later, as a UART
//                              that needs that long to send them
//   line_probe DEVICE hung N   the same on a device whose output cannot go: the
//                              UART in loopback with RTS (so CTS) low and
//                              hardware flow control on
// Prints "queued=Q change_ms=T": the bytes in the kernel's queue just before the
// change and how long the change took. Exit 0; 1 when the device cannot be
// claimed or went away; 2 on a wrong command line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>

#include <thread>

#include "platform/posix/termios_line.h"

namespace {

// Linux's modem-control bit for the UART's loopback (TIOCM_LOOP of its own
// termios header, which clashes with the C library's).
constexpr int MODEM_LOOP = 0x8000;

double now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int drain(void* fd) { return tcdrain(*static_cast<int*>(fd)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (strcmp(argv[2], "slow") != 0 && strcmp(argv[2], "hung") != 0)) {
    fprintf(stderr, "usage: line_probe DEVICE slow|hung COUNT\n");
    return 2;
  }
  const bool hung = strcmp(argv[2], "hung") == 0;
  const int count = atoi(argv[3]);
  const LineSetting at_300 = {384, 0x03};
  const LineSetting at_1200 = {96, 0x03};
  TermiosLine line(argv[1]);
  char reason[160];
  if (!line.claim(reason, sizeof reason)) {
    fprintf(stderr, "line_probe: %s\n", reason);
    return 1;
  }
  line.set_setting(at_300);
  int fd = line.wait_handle();
  if (hung) {
    int loop = MODEM_LOOP;
    int rts = TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &loop);
    ioctl(fd, TIOCMBIC, &rts);
    struct termios t;
    tcgetattr(fd, &t);
    t.c_cflag |= CRTSCTS;
    tcsetattr(fd, TCSANOW, &t);
  }
  if (!hung) tcflow(fd, TCOOFF);
  for (int i = 0; i < count; ++i) line.transmit(static_cast<uint8_t>('a' + i % 26), at_300, 0);
  int queued = -1;
  ioctl(fd, TIOCOUTQ, &queued);
  std::thread sender;
  if (!hung) {
    sender = std::thread([fd] {
      struct timespec pause = {0, 30 * 1000000};
      nanosleep(&pause, nullptr);
      tcflow(fd, TCOON);
    });
  }
  double start = now_ms();
  line.set_setting(at_1200);
  double took = now_ms() - start;
  if (sender.joinable()) sender.join();
  if (hung) {
    // Flow control is off again: what was held goes round the loop, not out.
    call_within(1000, drain, &fd);
    int loop = MODEM_LOOP;
    ioctl(fd, TIOCMBIC, &loop);
  }
  printf("queued=%d change_ms=%.0f\n", queued, took);
  line.release();
  return line.lost() ? 1 : 0;
}
