// A virtual UART's line on a host serial device through termios.
#include "platform/posix/termios_line.h"

#include "platform/posix/serial_devices.h"
#include "platform/takeover.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

namespace {

struct Speed {
  uint32_t rate;
  speed_t code;
};
constexpr Speed SPEEDS[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

speed_t nearest_speed(uint32_t rate) {
  const Speed* best = &SPEEDS[0];
  for (const Speed& s : SPEEDS) {
    uint32_t d = s.rate > rate ? s.rate - rate : rate - s.rate;
    uint32_t bd = best->rate > rate ? best->rate - rate : rate - best->rate;
    if (d < bd) best = &s;
  }
  return best->code;
}

}  // namespace

void termios_set_line(struct termios* t, LineSetting setting) {
  t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  static constexpr tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};
  t->c_cflag |= SIZES[setting.line_control & 0x03];
  if (setting.line_control & 0x04) t->c_cflag |= CSTOPB;
  if (setting.line_control & 0x08) {
    t->c_cflag |= PARENB;
    if (!(setting.line_control & 0x10)) t->c_cflag |= PARODD;
    if (setting.line_control & 0x20) t->c_cflag |= CMSPAR;
  }
  speed_t speed = nearest_speed(line_bit_rate(setting));
  cfsetispeed(t, speed);
  cfsetospeed(t, speed);
}

int termios_line_setting(const struct termios& t, LineSetting* out) {
  const speed_t code = cfgetospeed(&t);
  uint32_t rate = 0;
  for (const Speed& s : SPEEDS) {
    if (s.code == code) rate = s.rate;
  }
  if (rate == 0) return 0;
  uint8_t lcr = 0;
  switch (t.c_cflag & CSIZE) {
    case CS5: lcr = 0; break;
    case CS6: lcr = 1; break;
    case CS7: lcr = 2; break;
    default: lcr = 3; break;
  }
  if (t.c_cflag & CSTOPB) lcr |= 0x04;
  if (t.c_cflag & PARENB) {
    lcr |= 0x08;
    if (!(t.c_cflag & PARODD)) lcr |= 0x10;
    if (t.c_cflag & CMSPAR) lcr |= 0x20;
  }
  out->divisor = static_cast<uint16_t>((115200u + rate / 2) / rate);
  out->line_control = lcr;
  return 1;
}

namespace {

// The devices held now, for a program that ends by a second signal without
// giving them back itself: their settings and hold, restored with calls that are
// safe in a signal handler.
struct Held {
  volatile sig_atomic_t fd = -1;
  struct termios original {};
};
Held held[2];

void restore_held_devices() {
  for (Held& h : held) {
    int fd = h.fd;
    if (fd < 0) continue;
    h.fd = -1;
    tcsetattr(fd, TCSANOW, &h.original);
    ioctl(fd, TIOCNXCL);
    close(fd);
  }
}

void hold(int fd, const struct termios& original) {
  for (Held& h : held) {
    if (h.fd >= 0) continue;
    h.original = original;
    // A signal handler takes the settings once it sees the descriptor: the
    // compiler may otherwise store the descriptor before the last of the
    // settings (it does: the copy's last 16 bytes went after it).
    std::atomic_signal_fence(std::memory_order_release);
    h.fd = fd;
    break;
  }
  takeover_register(restore_held_devices);
}

void unhold(int fd) {
  bool any = false;
  for (Held& h : held) {
    if (h.fd == fd) h.fd = -1;
    any = any || h.fd >= 0;
  }
  if (!any) takeover_release(restore_held_devices);
}

int drain_device(void* fd) { return tcdrain(*static_cast<int*>(fd)); }

struct SettingsCall {
  int fd;
  const struct termios* settings;
};
int set_when_sent(void* call) {
  SettingsCall* c = static_cast<SettingsCall*>(call);
  return tcsetattr(c->fd, TCSADRAIN, c->settings);
}

void wake_call(int) {}

int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool device_gone(int error) {
  return error == EIO || error == ENXIO || error == ENODEV || error == EBADF || error == EPIPE;
}

}  // namespace

int call_within(int limit_ms, int (*call)(void* context), void* context) {
  // A handler that does nothing, installed without SA_RESTART: the timer's signal
  // ends the blocked call with EINTR.
  struct sigaction wake = {}, previous = {};
  wake.sa_handler = wake_call;
  sigemptyset(&wake.sa_mask);
  if (sigaction(SIGALRM, &wake, &previous) != 0) return -1;
  sigset_t alarm_only, blocked_before;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm_only, &blocked_before);
  struct sigevent event = {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGALRM;
  event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
  timer_t timer;
  int result = -1;
  int error = ETIMEDOUT;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) == 0) {
    // It fires again every 10 ms after the limit, so that a signal that came just
    // before the call blocked cannot leave it blocked.
    struct itimerspec when = {};
    when.it_value.tv_sec = limit_ms / 1000;
    when.it_value.tv_nsec = static_cast<long>(limit_ms % 1000) * 1000000 + 1;
    when.it_interval.tv_nsec = 10 * 1000000;
    int64_t deadline = monotonic_ms() + limit_ms;
    timer_settime(timer, 0, &when, nullptr);
    for (;;) {
      result = call(context);
      error = errno;
      if (result != -1 || error != EINTR) break;
      if (monotonic_ms() >= deadline) {
        result = -1;
        error = ETIMEDOUT;
        break;
      }
    }
    timer_delete(timer);
  }
  // A signal still on its way is taken by the quiet handler before it goes.
  pthread_sigmask(SIG_SETMASK, &blocked_before, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  errno = error;
  return result;
}

std::string TermiosLine::describe_failure(const std::string& path, int error,
                                          const SystemRoots& roots) {
  if (error == EACCES || error == EPERM) return explain_permission(path, permission_facts(path));
  if (error == EBUSY || error == EWOULDBLOCK) return path + ": in use by another program";
  if (error == ENOTTY || error == EINVAL) return path + ": not a serial device";
  // A serial port node with no UART behind it (most ttyS beyond the first two)
  // fails its open with EIO.
  if (error == EIO && !tty_has_uart(roots, path.substr(path.rfind('/') + 1))) {
    return explain_no_uart(path);
  }
  return path + ": " + strerror(error);
}

int TermiosLine::claim(char* reason, int reason_size) {
  if (reason_size > 0) reason[0] = '\0';
  if (claimed_) return 1;
  dropped_ = 0;
  int error = 0;
  int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The flock also keeps a second run of this suite off the port when the
    // exclusive mode does not (root ignores TIOCEXCL).
    error = errno == EWOULDBLOCK ? EBUSY : errno;
  } else if (tcgetattr(fd, &original_) != 0) {
    error = errno;
  }
  // A terminal that someone uses (a shell's, a terminal program's, a modem
  // manager probing a new adapter) is never typed into: nothing is sent to it.
  std::string text;
  if (error == 0) {
    struct stat st;
    std::vector<DeviceUser> users;
    if (tcgetsid(fd) >= 0) {
      const pid_t session = getsid(0);
      std::ifstream comm("/proc/" + std::to_string(session) + "/comm");
      std::string name;
      if (!comm || !std::getline(comm, name)) name = "this program's session";
      users.push_back({session, name, true});
    } else if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
      users = device_users(SystemRoots{}, st.st_rdev, getpid());
    }
    if (!users.empty()) text = explain_users(path_, users);
  }
  if (error == 0 && text.empty() && ioctl(fd, TIOCEXCL) != 0) error = errno;
  if (error != 0 || !text.empty()) {
    if (fd >= 0) close(fd);
    if (text.empty()) text = describe_failure(path_, error, SystemRoots{});
    if (reason_size > 0) {
      strncpy(reason, text.c_str(), static_cast<size_t>(reason_size) - 1);
      reason[reason_size - 1] = '\0';
    }
    return 0;
  }
  fd_ = fd;
  hold(fd_, original_);
  claimed_ = true;
  lost_ = false;
  input_.clear();
  last_arrival_ = 0;
  sent_since_drain_ = false;
  apply();
  // A UART holds nothing from before it was taken over.
  tcflush(fd_, TCIOFLUSH);
  // The modem lines are left as found (a pseudo-terminal has none to report).
  int lines = 0;
  modem_known_ = ioctl(fd_, TIOCMGET, &lines) == 0;
  if (modem_known_) {
    dtr_ = (lines & TIOCM_DTR) != 0;
    rts_ = (lines & TIOCM_RTS) != 0;
  }
  return 1;
}

int TermiosLine::modem_lines(bool* dtr, bool* rts) {
  if (!claimed_ || !modem_known_) return 0;
  *dtr = dtr_;
  *rts = rts_;
  return 1;
}

void TermiosLine::release() {
  if (!claimed_) return;
  if (fd_ >= 0) {
    // What the device still holds (the radio's "G9"), in the kernel's queue and in
    // the adapter's own FIFO and shift register, goes out at the program's speed
    // before the settings change back; a device that sends no more (hung, or a
    // peer that stopped reading) has it dropped after DRAIN_LIMIT_MS.
    if (call_within(DRAIN_LIMIT_MS, drain_device, &fd_) != 0) tcflush(fd_, TCOFLUSH);
    SettingsCall restore = {fd_, &original_};
    if (call_within(DRAIN_LIMIT_MS, set_when_sent, &restore) != 0) {
      tcsetattr(fd_, TCSANOW, &original_);
    }
    ioctl(fd_, TIOCNXCL);
    // Held until here: a stop signal that ends the program while the settings
    // go back (that can take a second) still has the handler restore them.
    unhold(fd_);
    close(fd_);  // also drops the flock
    fd_ = -1;
  }
  claimed_ = false;
  input_.clear();
}

void TermiosLine::lose() {
  if (fd_ >= 0) {
    unhold(fd_);
    close(fd_);
  }
  fd_ = -1;
  lost_ = true;
}

void TermiosLine::apply() {
  if (fd_ < 0) return;
  struct termios t = original_;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  termios_set_line(&t, setting_);
  t.c_cc[VMIN] = 1;  // with O_NONBLOCK: EAGAIN when empty, 0 only on hang-up
  t.c_cc[VTIME] = 0;
  // What was written still goes at the speed it was written for: in the kernel's
  // queue and in the adapter's FIFO and shift register it would otherwise meet
  // the new speed (the tail of a 300 bit/s "PROG"). A device that does not send
  // it within SETTING_DRAIN_LIMIT_MS gets the new setting at once.
  int when = TCSANOW;
  if (sent_since_drain_) {
    sent_since_drain_ = false;
    if (call_within(SETTING_DRAIN_LIMIT_MS, drain_device, &fd_) == 0) {
      when = TCSADRAIN;
    } else if (device_gone(errno)) {
      lose();
      return;
    }
  }
  if (when == TCSADRAIN) {
    SettingsCall change = {fd_, &t};
    if (call_within(SETTING_DRAIN_LIMIT_MS, set_when_sent, &change) == 0) return;
    if (device_gone(errno)) {
      lose();
      return;
    }
  }
  if (tcsetattr(fd_, TCSANOW, &t) != 0 && device_gone(errno)) lose();
}

void TermiosLine::set_setting(LineSetting setting) {
  setting_ = setting;
  apply();
}

void TermiosLine::set_modem_control(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  if (fd_ < 0) return;
  int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  // A pseudo-terminal has no modem lines; its refusal is not an error.
  if (on) ioctl(fd_, TIOCMBIS, &on);
  if (off) ioctl(fd_, TIOCMBIC, &off);
}

void TermiosLine::transmit(uint8_t byte, LineSetting setting, LineTime start) {
  (void)setting;
  (void)start;
  if (fd_ < 0) return;
  for (;;) {
    ssize_t n = write(fd_, &byte, 1);
    if (n == 1) {
      sent_since_drain_ = true;
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    // A device whose output is full drops the byte, as a line with nobody listening.
    if (n < 0 && device_gone(errno)) lose();
    return;
  }
}

void TermiosLine::poll(LineTime now) {
  if (fd_ < 0) return;
  LineTime spacing = line_character_time(setting_);
  // A receiver hunts for the next start bit from the middle of the last stop bit:
  // a character may end up to half a bit short of a character time after the one
  // before (a sender a little fast, or here the jitter of the host's wake-ups).
  LineTime slack = line_bit_time(setting_) / 2;
  uint8_t buffer[256];
  for (;;) {
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      // The device has already received them, but no faster than the line runs:
      // the UART is given them one character time apart. One that is in already
      // and only a little early is taken now, not in a wake-up of its own.
      for (ssize_t i = 0; i < n; ++i) {
        if (input_.size() >= INPUT_LIMIT) {
          if (dropped_ != UINT32_MAX) ++dropped_;
          continue;
        }
        LineTime at = last_arrival_ + spacing;
        if (at - slack <= now) at = now;
        last_arrival_ = at;
        input_.push_back({at, buffer[i]});
      }
      // A short read took all there was; what comes later wakes the next wait.
      if (n < static_cast<ssize_t>(sizeof buffer)) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor that reports a hang-up or an error would wake every wait at
      // once from now on: the device is treated as gone.
      struct pollfd p = {fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) lose();
      return;
    }
    lose();  // 0 is a hang-up; anything else means the device is gone
    return;
  }
}

LineTime TermiosLine::next_event() { return input_.empty() ? LINE_NEVER : input_.front().time; }

int TermiosLine::receive(LineTime now, uint8_t* byte, LineSetting* sent) {
  if (input_.empty() || input_.front().time > now) return 0;
  *byte = input_.front().byte;
  *sent = setting_;
  input_.pop_front();
  return 1;
}
