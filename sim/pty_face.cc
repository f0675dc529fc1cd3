// The radio on a pseudo-terminal: the PC side's bytes are given the times and
// speeds they would have on a real line, and the radio's answers are written out
// paced at ten bit times per character, as the PC's UART would receive them.
#include "sim/pty_face.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/radio_model.h"
#include "sim/stop_signals.h"
#include "sim/radio_options.h"
#include "sim/radsim_count.h"
#include "sim/tcp_face.h"

namespace {

uint64_t monotonic_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint32_t speed_value(speed_t speed) {
  struct Entry {
    speed_t code;
    uint32_t rate;
  };
  static const Entry table[] = {
      {B50, 50},       {B75, 75},       {B110, 110},     {B134, 134},       {B150, 150},
      {B200, 200},     {B300, 300},     {B600, 600},     {B1200, 1200},     {B1800, 1800},
      {B2400, 2400},   {B4800, 4800},   {B9600, 9600},   {B19200, 19200},   {B38400, 38400},
      {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
  };
  for (const Entry& e : table) {
    if (e.code == speed) return e.rate;
  }
  return 0;
}

struct Pty {
  int master = -1;
  int held_slave = -1;
  std::string path;
};

bool open_pty(Pty& pty, std::string& error) {
  pty.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) {
    error = std::string("cannot open a pseudo-terminal: ") + strerror(errno);
    return false;
  }
  const char* name = ptsname(pty.master);
  if (name == nullptr) {
    error = std::string("cannot name the pseudo-terminal: ") + strerror(errno);
    return false;
  }
  pty.path = name;
  // Holding the terminal side open keeps the master readable and the terminal's
  // settings in place while no program has it open between runs.
  pty.held_slave = open(name, O_RDWR | O_NOCTTY);
  if (pty.held_slave < 0) {
    error = pty.path + ": " + strerror(errno);
    return false;
  }
  termios settings;
  if (tcgetattr(pty.held_slave, &settings) == 0) {
    // Raw, so that nothing the radio sends is echoed back to it before a program
    // sets the line itself; 300 bit/s 8N1 is where the radio listens.
    cfmakeraw(&settings);
    cfsetispeed(&settings, B300);
    cfsetospeed(&settings, B300);
    tcsetattr(pty.held_slave, TCSANOW, &settings);
  }
  int flags = fcntl(pty.master, F_GETFL);
  fcntl(pty.master, F_SETFL, flags | O_NONBLOCK);
  return true;
}

LineFormat pc_format(int fd, const LineFormat& previous) {
  termios settings;
  if (tcgetattr(fd, &settings) != 0) return previous;
  LineFormat format = termios_line_format(settings);
  return format.bit_rate == 0 ? previous : format;
}

}  // namespace

LineFormat termios_line_format(const termios& settings) {
  LineFormat format;
  format.bit_rate = speed_value(cfgetospeed(&settings));
  switch (settings.c_cflag & CSIZE) {
    case CS5: format.data_bits = 5; break;
    case CS6: format.data_bits = 6; break;
    case CS7: format.data_bits = 7; break;
    default: format.data_bits = 8; break;
  }
  if (settings.c_cflag & PARENB) {
    format.parity = (settings.c_cflag & PARODD) ? Parity::odd : Parity::even;
  } else {
    format.parity = Parity::none;
  }
  format.stop_bits = (settings.c_cflag & CSTOPB) ? 2 : 1;
  return format;
}

int radsim_main(int argc, char** argv, FileSystem& fs) {
  std::vector<std::string> args(argv + 1, argv + argc);
  RadioOptions options;
  std::string error;
  if (!parse_radio_options(args, options, error)) {
    fprintf(stderr, "radsim: %s; see radsim --help\n", error.c_str());
    return 2;
  }
  if (options.help) {
    fputs(radio_help_text().c_str(), stdout);
    return 0;
  }
  if (options.version_shown) {
    fputs("radsim " SUITE_VERSION "\n", stdout);
    return 0;
  }
  if (options.count > 1) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
    return radsim_serve_count(program, args, options);
  }

  RadioModel model(options, fs);
  if (!model.open()) {
    fprintf(stderr, "radsim: %s\n", model.error().c_str());
    return 1;
  }
  FILE* log = nullptr;
  if (!options.log_path.empty()) {
    log = fopen(options.log_path.c_str(), "w");
    if (log == nullptr) {
      fprintf(stderr, "radsim: %s: %s\n", options.log_path.c_str(), strerror(errno));
      return 1;
    }
    setvbuf(log, nullptr, _IOLBF, 0);
    model.set_log([log](const std::string& line) { fprintf(log, "%s\n", line.c_str()); });
  }
  model.set_warning([](const std::string& text) { fprintf(stderr, "radsim: %s\n", text.c_str()); });

  if (options.tcp_port != 0) {
    std::function<void(const std::string&)> tcp_log;
    if (log != nullptr) {
      tcp_log = [log](const std::string& line) { fprintf(log, "%s\n", line.c_str()); };
    }
    int status = radsim_serve_tcp(model, options.tcp_port, tcp_log);
    if (status == 0 && !model.save()) {
      fprintf(stderr, "radsim: %s\n", model.error().c_str());
      status = 1;
    }
    if (log != nullptr) fclose(log);
    return status;
  }

  Pty pty;
  if (!open_pty(pty, error)) {
    fprintf(stderr, "radsim: %s\n", error.c_str());
    if (log != nullptr) fclose(log);
    return 1;
  }

  // The stop signals are let through only while waiting in ppoll.
  std::optional<StopSignals> stop;
  stop.emplace();

  printf("%s\n", pty.path.c_str());
  fflush(stdout);

  const uint64_t t0 = monotonic_us();
  LineFormat pc_side = pc_format(pty.master, LINE_8N1_300);
  // What the PC's UART, at the speed the PC set, makes of the radio's characters.
  LineReceiver to_pc(pc_side);
  bool line_dead = false;
  auto read_input = [&]() -> ssize_t {
    uint8_t buffer[256];
    ssize_t n = read(pty.master, buffer, sizeof buffer);
    if (n < 0 && errno != EAGAIN && errno != EINTR) line_dead = true;
    // The bytes are taken as sent now at the speed the PC has set now; the model puts
    // bytes that came faster than the line allows one after the other.
    uint64_t heard_at = monotonic_us() - t0;
    LineFormat sent_with = pc_format(pty.master, pc_side);
    for (ssize_t i = 0; i < n; ++i) model.hear(heard_at, sent_with, buffer[i]);
    return n;
  };

  while (stop->received() == 0) {
    uint64_t now = monotonic_us() - t0;
    LineFormat f = pc_format(pty.master, pc_side);
    if (!(f == pc_side)) {
      pc_side = f;
      to_pc.set_format(f, now);
    }
    model.advance(now);
    RadioChar rc;
    while (model.take_output(now, rc)) to_pc.send(rc.start_us, rc.format, rc.value);
    to_pc.advance(now);
    for (const ReceivedChar& c : to_pc.take(now)) {
      // With nobody reading, the terminal's buffer fills; the character is then lost,
      // as it would be on a line with nothing at the other end.
      if (write(pty.master, &c.value, 1) < 0 && errno != EAGAIN) line_dead = true;
    }
    if (model.hung_up() && now >= model.hangup_us()) {
      fprintf(stderr, "radsim: hung up after %u characters (fault hangup)\n",
              static_cast<unsigned>(options.faults.hangup));
      break;
    }

    uint64_t next = std::min(model.next_event_us(), to_pc.next_event_us());
    if (model.hung_up()) next = std::min(next, model.hangup_us());
    timespec timeout;
    timespec* timeout_ptr = nullptr;
    if (line_dead) {
      // Not expected while the terminal side is held open; wait calmly rather than spin.
      next = std::min(next, now + 100000);
    }
    if (next != NO_EVENT) {
      uint64_t wait = next > now ? next - now : 0;
      timeout.tv_sec = static_cast<time_t>(wait / 1000000);
      timeout.tv_nsec = static_cast<long>((wait % 1000000) * 1000);
      timeout_ptr = &timeout;
    }
    pollfd pfd{pty.master, static_cast<short>(line_dead ? 0 : POLLIN), 0};
    int ready = ppoll(&pfd, 1, timeout_ptr, stop->wait_mask());
    if (ready <= 0 || line_dead) continue;
    if (pfd.revents & (POLLHUP | POLLERR)) {
      line_dead = true;
      continue;
    }
    if (pfd.revents & POLLIN) read_input();
  }
  if (!model.hung_up() && !line_dead) {
    // What the PC sent before the stop still reaches the radio, and is saved with it.
    while (read_input() > 0) {
    }
    model.advance(monotonic_us() - t0 + 1000000);
  }

  close(pty.master);
  close(pty.held_slave);
  stop.reset();
  int status = 0;
  if (!model.save()) {
    fprintf(stderr, "radsim: %s\n", model.error().c_str());
    status = 1;
  }
  if (log != nullptr) fclose(log);
  return status;
}
