// A virtual UART's line on a host serial device (a serial port, a USB adapter, a
// pseudo-terminal), driven through termios.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <deque>
#include <string>

#include "platform/vpc/line.h"
#include "platform/posix/serial_devices.h"

// The terminal settings' speed and framing for `setting` (raw, the nearest standard
// speed), and back: the setting that a terminal's settings describe. Returns 1 with
// `out` filled, or 0 for a speed the table does not know or above 115200 bit/s.
void termios_set_line(struct termios* settings, LineSetting setting);
int termios_line_setting(const struct termios& settings, LineSetting* out);

// Runs `call(context)`, a blocking system call that returns -1 with EINTR when a
// signal interrupts it, for at most `limit_ms`: a timer signal to this thread
// ends it then. Returns the call's result, or -1 with errno ETIMEDOUT when the
// time ran out. Other signals do not end it early: the call is made again.
int call_within(int limit_ms, int (*call)(void* context), void* context);

// The device is opened only by claim(): O_NOCTTY, non-blocking, held exclusively
// (TIOCEXCL, and an flock that also holds against root), and refused when it is
// a terminal in use (the controlling terminal of this or another process) or
// another program has it open (the far end of a pseudo-terminal excepted); raw 8N1 with CLOCAL and
// CREAD and no flow control; the UART's divisor and line control set its speed
// (the nearest standard rate) and framing, MCR's DTR and RTS its modem lines where
// it has them; the claim leaves the modem lines as it finds them, and the UART's
// MCR starts from them. A change of speed or framing while claimed lets the
// device first send what was written at the old one (tcdrain, at most
// SETTING_DRAIN_LIMIT_MS) and takes effect once that has gone (TCSADRAIN); a
// device that has not sent it by then gets the new setting at once (TCSANOW).
// release() lets the device send what it holds (tcdrain, at most
// DRAIN_LIMIT_MS), restores the settings found once the output has gone
// (TCSADRAIN), drops the hold and closes.
// A device that goes away (read or write fails, hang-up) is closed and the line
// falls silent: nothing arrives, what is sent is dropped.
class TermiosLine final : public Line {
 public:
  explicit TermiosLine(std::string path) : path_(std::move(path)) {}
  ~TermiosLine() { release(); }
  TermiosLine(const TermiosLine&) = delete;
  TermiosLine& operator=(const TermiosLine&) = delete;

  int claim(char* reason, int reason_size) override;
  void release() override;
  void set_setting(LineSetting setting) override;
  void set_modem_control(bool dtr, bool rts) override;
  void transmit(uint8_t byte, LineSetting setting, LineTime start) override;
  void poll(LineTime now) override;
  LineTime next_event() override;
  int receive(LineTime now, uint8_t* byte, LineSetting* sent) override;
  int wait_handle() override { return fd_; }
  bool gone() override { return lost_; }
  uint32_t dropped() override { return dropped_; }
  int modem_lines(bool* dtr, bool* rts) override;

  // The longest release() waits for the device to send what it holds; a hung
  // device (an adapter that never empties) does not hang the program.
  static constexpr int DRAIN_LIMIT_MS = 1000;
  // The longest a change of setting waits for what was written before it. The
  // program hands the device each character as its UART starts it, and the
  // driver changes the speed once its UART is empty, so the device then holds
  // at most the last character or two (33 ms each at 300 bit/s) and its own
  // latency (a USB adapter's timer, up to 16 ms): 100 ms covers that, and a hung
  // device adds no more than that to the pause before the first character at
  // the new speed (the handshake's "G2"), well inside the exchange's time-outs.
  static constexpr int SETTING_DRAIN_LIMIT_MS = 100;
  // The most characters kept that have arrived and are not yet taken: what a
  // UART's FIFO and a serial driver's buffer hold (a few KiB). A pseudo-terminal,
  // a USB CDC-ACM device or a network bridge can deliver far faster than the
  // line runs; what comes beyond this is read and dropped (counted in
  // dropped()), so memory stays bounded and the protocol's time-outs end the
  // exchange.
  static constexpr size_t INPUT_LIMIT = 4096;

  bool claimed() const { return claimed_; }
  // The device went away while claimed.
  bool lost() const { return lost_; }
  const std::string& path() const { return path_; }

  // The reason for a device that could not be opened with `error` (an errno
  // value), the device first: one row, or two split at a '\n' (the second says
  // what to do).
  // `roots` says where sysfs lies.
  static std::string describe_failure(const std::string& path, int error, const SystemRoots& roots);

 private:
  void apply();
  void lose();

  std::string path_;
  int fd_ = -1;
  bool claimed_ = false;
  bool lost_ = false;
  struct termios original_ = {};
  LineSetting setting_ = {12, 0x03};
  bool dtr_ = false;
  bool rts_ = false;
  bool modem_known_ = false;  // dtr_ and rts_ were read from the device at the claim
  bool sent_since_drain_ = false;  // bytes were written since the device last drained
  struct Arrival {
    LineTime time;
    uint8_t byte;
  };
  std::deque<Arrival> input_;
  LineTime last_arrival_ = 0;
  uint32_t dropped_ = 0;
};
