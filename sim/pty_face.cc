// The radio on a pseudo-terminal.
#include "sim/pty_face.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/termios_line.h"

PtyFace::~PtyFace() {
  if (master_ >= 0) close(master_);
  if (held_slave_ >= 0) close(held_slave_);
}

bool PtyFace::open(std::string& error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error = std::string("cannot open a pseudo-terminal: ") + strerror(errno);
    return false;
  }
  const char* name = ptsname(master_);
  if (name == nullptr) {
    error = std::string("cannot name the pseudo-terminal: ") + strerror(errno);
    return false;
  }
  path_ = name;
  // Holding the terminal side open keeps the master readable and the terminal's
  // settings in place while no program has it open between runs.
  held_slave_ = ::open(name, O_RDWR | O_NOCTTY);
  if (held_slave_ < 0) {
    error = path_ + ": " + strerror(errno);
    return false;
  }
  termios settings;
  if (tcgetattr(held_slave_, &settings) == 0) {
    // Raw, so that nothing the radio sends is echoed back to it before a program
    // sets the line itself. No speed (B0): what a program leaves behind when it
    // gives the line back (the settings it found) names no setting, so that a
    // character it sent just before (the "G9" that ends a link) counts as sent at
    // the program's last setting also when it is read late (a loaded host, another
    // radio's memory being saved meanwhile), as on a wire, where it left at that
    // setting. Until a program sets one, the radio's 300 bit/s 8N1 is assumed.
    cfmakeraw(&settings);
    cfsetispeed(&settings, B0);
    cfsetospeed(&settings, B0);
    tcsetattr(held_slave_, TCSANOW, &settings);
  }
  int flags = fcntl(master_, F_GETFL);
  fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  pc_side_ = pc_setting();
  to_pc_.set_setting(pc_side_, INT64_MIN);
  return true;
}

LineSetting PtyFace::pc_setting() {
  termios settings;
  LineSetting setting;
  if (tcgetattr(master_, &settings) != 0 || !termios_line_setting(settings, &setting)) return pc_side_;
  return setting;
}

ssize_t PtyFace::read_input(LineTime now) {
  uint8_t buffer[256];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n < 0 && errno != EAGAIN && errno != EINTR) line_dead_ = true;
  // The bytes are taken as sent now at the setting the PC has now; the radio puts
  // bytes that came faster than the line allows one after the other.
  const LineSetting sent_with = pc_setting();
  for (ssize_t i = 0; i < n; ++i) model_.hear(line_frame(buffer[i], sent_with, now));
  return n;
}

pollfd PtyFace::wanted() { return {master_, static_cast<short>(line_dead_ ? 0 : POLLIN), 0}; }

void PtyFace::ready(short revents, LineTime now) {
  if (line_dead_) return;
  if (revents & (POLLHUP | POLLERR)) {
    line_dead_ = true;
  } else if (revents & POLLIN) {
    read_input(now);
  }
}

void PtyFace::deliver(LineTime now) {
  last_ = now;
  const LineSetting s = pc_setting();
  if (!line_setting_equal(s, pc_side_)) {
    pc_side_ = s;
    to_pc_.set_setting(s, now);
  }
  RadioChar rc;
  while (model_.take_output(now, rc)) to_pc_.add(line_frame(rc.value, rc.setting, rc.start));
  ReceivedCharacter c;
  LineTime at;
  while (to_pc_.take(now - 1, &c, &at, nullptr)) {
    // With nobody reading, the terminal's buffer fills; the character is then lost,
    // as it would be on a line with nothing at the other end.
    if (write(master_, &c.byte, 1) < 0 && errno != EAGAIN) line_dead_ = true;
  }
}

LineTime PtyFace::next_event() const {
  LineTime needed = to_pc_.waiting_for();
  LineTime next = needed == LINE_NEVER ? LINE_NEVER : needed + 1;
  // Not expected while the terminal side is held open; wait calmly rather than spin.
  if (line_dead_ && last_ + 100000000 < next) next = last_ + 100000000;
  return next;
}

void PtyFace::finish(LineTime now) {
  if (line_dead_) return;
  // What the PC sent before the stop still reaches the radio, and is saved with it.
  while (read_input(now) > 0) {
  }
  model_.advance(now + 1000000000);
}

std::string PtyFace::hangup_note() const {
  return "radsim: hung up after " + std::to_string(model_.options().faults.hangup) +
         " characters (fault hangup)";
}
