// The serial line behind a virtual UART: the settings and timing of characters on
// the wire, the interface the UART drives, and the in-process peer (the simulated
// radio) at the far end of a line. Lines exist only on the virtual PC (Linux).
#pragma once

#include <stdint.h>

// Time on the virtual PC's clock, in nanoseconds since the PC was switched on.
// One clock serves the whole PC, real (monotonic) or virtual; see pc_clock.h.
using LineTime = int64_t;
constexpr LineTime LINE_NEVER = INT64_MAX;

// Speed and framing of the characters on a line, as a UART holds them: the divisor
// latch (bit rate = 115200 / divisor; divisor 0 counts as 65536) and the line
// control value (bits 1-0: data bits - 5; bit 2: two stop bits (1.5 with 5 data
// bits); bit 3: parity on; bit 4: even parity; bit 5: stick parity; bit 6: break).
// Bit 7 (the divisor latch access bit) is not part of a setting.
struct LineSetting {
  uint16_t divisor;
  uint8_t line_control;
};
constexpr LineSetting LINE_300_8N1 = {384, 0x03};
constexpr LineSetting LINE_1200_8N1 = {96, 0x03};

// Same bit rate and the same framing (line control bits 0-5).
bool line_setting_equal(LineSetting a, LineSetting b);
// Bit rate in bit/s, rounded down (115200 / divisor).
uint32_t line_bit_rate(LineSetting setting);
// Time one bit takes on the wire, in nanoseconds (rounded down).
LineTime line_bit_time(LineSetting setting);
// Time one character takes on the wire: start bit, data bits, parity bit and stop
// bits at the setting's bit rate, in nanoseconds (rounded up). 8N1 at 1200 bit/s:
// 10 bits, 8333334 ns.
LineTime line_character_time(LineSetting setting);

// A character as a receiver takes it: the data bits and the error flags that the
// receiver sets (the UART's line status bits: 0x04 parity, 0x08 framing, 0x10 break).
struct ReceivedCharacter {
  uint8_t byte;
  uint8_t errors;
};
constexpr uint8_t LINE_PARITY_ERROR = 0x04;
constexpr uint8_t LINE_FRAMING_ERROR = 0x08;
constexpr uint8_t LINE_BREAK = 0x10;

// What a receiver set to `receiver` makes of a character `byte` sent with `sent`.
// With equal settings it is the byte itself without errors. Otherwise, the
// deterministic rule: the sender's frame (start bit 0, data bits least significant
// first, parity bit, stop bits 1, then the idle line 1; the characters after it are
// not looked at) is sampled at the middle of each of the receiver's bit times,
// counted from the start bit's falling edge. A start bit sampled as 1 is noise and
// gives no character (the result is 0: nothing received); a stop bit sampled as 0
// sets a framing error, and break as well when every sample was 0; a wrong parity
// bit sets a parity error. Returns 1 and fills `out` when a character is received.
int line_receive_as(uint8_t byte, LineSetting sent, LineSetting receiver, ReceivedCharacter* out);

// One character on the wire bit by bit: the start bit, the data bits, the parity
// bit and the stop bits (1.5 stop bits as 2), each bit ending at its own time.
// A UART's baud generator takes a new divisor at once, so a character whose
// speed changed while it was sent has its remaining bits at the new rate; its
// framing stays that of `setting`, the setting it started with.
constexpr int LINE_FRAME_BITS = 12;
struct LineFrame {
  uint8_t byte;
  LineSetting setting;
  LineTime start;
  uint8_t bit_count;
  LineTime bit_end[LINE_FRAME_BITS];
  bool retimed;  // the bit rate changed during the character
};
// The frame of `byte` sent with `setting` from `start`, every bit at its rate.
LineFrame line_frame(uint8_t byte, LineSetting setting, LineTime start);
// The level (0 or 1) of bit `i` of the frame.
int line_frame_level(const LineFrame& frame, int i);
// When the frame's last bit ends.
inline LineTime line_frame_end(const LineFrame& frame) { return frame.bit_end[frame.bit_count - 1]; }
// From `at` on the frame goes at `setting`'s bit rate: the bit in progress ends
// after its remaining share of a bit at the new rate, the later bits follow at it.
void line_frame_retime(LineFrame* frame, LineTime at, LineSetting setting);

// A UART's receiver on its wire, sampling bit by bit: it hunts for a falling
// edge at or after the end of its last frame (the sample of that frame's stop
// bit) and samples the middle of each bit from that edge, counting the bit
// times at the speed in force as it counts them (a change of speed takes
// effect at once for the bits still to come, as in the receiver's baud
// generator); the frame (data bits, parity, stop bits) is the setting's at the
// start edge, and it ends at the stop bit's sample. A start bit sampled high is
// no start (the hunt goes on from that sample). A stop bit sampled low is a
// framing error, and break as well when every sample was low; after a framing
// error the receiver takes that low as the next start bit (its middle is the
// stop sample, as the 8250 data sheet has it), after a break it waits for the
// line to go high. So a character at another speed gives what a UART would
// make of it: none, one or several characters, with errors. Deterministic.
class LineSampler {
 public:
  // A frame on the wire; frames come in time order and do not overlap.
  void add(const LineFrame& frame);
  // The receiver's setting from `from` on. A change at or before an earlier
  // one's time replaces that one. The setting before the first change is
  // 300 bit/s 8N1.
  void set_setting(LineSetting setting, LineTime from);
  // The setting in force at `t`.
  LineSetting setting_at(LineTime t) const;
  // The next character the receiver has completed, if its samples lie before
  // `known` (the wire is known up to there: idle where no frame is). Returns 1
  // with the character, the time of its stop sample and (`used`, may be null)
  // the setting of its frame, else 0.
  int take(LineTime known, ReceivedCharacter* out, LineTime* at, LineSetting* used);
  // The time the wire must be known up to for take() to go on, or LINE_NEVER.
  LineTime waiting_for() const;
  // Where the hunt for the next start bit begins.
  LineTime hunt_point() const { return hunt_from_; }

 private:
  int level_at(LineTime t) const;
  LineTime next_edge(LineTime t) const;
  // When the receiver, counting from `from`, has counted `half_bits` half bits.
  LineTime sample_time(LineTime from, int64_t half_bits) const;
  // Where the next frame's count begins: `origin`, with `offset` half bits to
  // the start bit's middle (1 from an edge, 0 after a framing error).
  int next_start(LineTime* origin, int* offset) const;
  void forget_past();

  static constexpr int CAPACITY = 64;
  LineFrame frames_[CAPACITY];
  int first_ = 0;
  int count_ = 0;
  LineTime hunt_from_ = INT64_MIN;
  bool resync_ = false;      // the last frame had a framing error (not a break)
  LineTime resync_at_ = 0;   // its stop sample

  struct SettingChange {
    LineTime from;
    LineSetting setting;
  };
  static constexpr int SETTING_CAPACITY = 64;
  SettingChange settings_[SETTING_CAPACITY] = {{INT64_MIN, LINE_300_8N1}};
  int setting_count_ = 1;
};

// The UART's side of its line. Implemented by the host serial device (termios)
// and by the in-process peer line. All times are on the PC's clock.
class Line {
 public:
  // Takes the line for the program run (opens a host device). Returns 1, or 0
  // with a one-line reason of at most 44 characters in `reason` (NUL-terminated).
  virtual int claim(char* reason, int reason_size) = 0;
  // Gives the line back (a host device gets its settings and hold back).
  virtual void release() = 0;
  // The UART's setting changed (divisor latch or line control written).
  virtual void set_setting(LineSetting setting) = 0;
  // The modem control outputs changed (MCR bit 0 = DTR, bit 1 = RTS).
  virtual void set_modem_control(bool dtr, bool rts) = 0;
  // The UART starts sending `byte` at `start` with `setting`; it is on the wire
  // until start + line_character_time(setting).
  virtual void transmit(uint8_t byte, LineSetting setting, LineTime start) = 0;
  // The character being sent (the one whose transmit() was last) changed speed
  // while on the wire: `frame` is its new timing. A line that passes whole
  // characters to a host device has nothing to do.
  virtual void retime(const LineFrame& frame) { (void)frame; }
  // Does the line's own work that is due by `now` (reading a host device,
  // handing completed characters to a peer).
  virtual void poll(LineTime now) = 0;
  // The earliest time at which poll() or receive() has something to do, or
  // LINE_NEVER. A host device's input is signalled by wait_handle() instead.
  virtual LineTime next_event() = 0;
  // Takes the next character that has completely arrived by `now`: its byte and
  // the setting it was sent with. Returns 1, or 0 when none has arrived.
  virtual int receive(LineTime now, uint8_t* byte, LineSetting* sent) = 0;
  // A file descriptor that becomes readable when input arrives, or -1.
  virtual int wait_handle() = 0;
  // The device has reported that it is gone (a hang-up, an I/O error); it never
  // comes back within the program run.
  virtual bool gone() { return false; }
  // Characters the device delivered beyond what a UART and its driver hold
  // (a peer far faster than the line), dropped unread since the claim.
  virtual uint32_t dropped() { return 0; }
  // The modem control outputs the line had when it was claimed (a host device's
  // DTR and RTS): 1 with both filled, so that the UART's MCR starts from them and
  // the claim changes nothing on the wire; 0 when the line cannot tell, and the
  // UART's own then drive it.
  virtual int modem_lines(bool* dtr, bool* rts) {
    (void)dtr;
    (void)rts;
    return 0;
  }

  virtual ~Line() = default;
};

// The far end of an in-process line: the simulated radio implements this.
class LinePeer {
 public:
  // The PC finished sending a character: `frame` as the PC's UART put it on the
  // wire (the character's byte and setting, each bit's end; frame.retimed when
  // its speed changed on the way). A peer that samples the wire bit by bit takes
  // the frame (LineSampler); the default hands the byte to receive().
  // The peer may answer at once through LinePeerPort::send.
  virtual void receive_frame(const LineFrame& frame) {
    receive(frame.byte, frame.setting, line_frame_end(frame));
  }
  // The same as a byte: `byte` framed with `setting`, completely on the wire at
  // `time` (it started one character time earlier). A peer that listens at
  // another setting applies line_receive_as.
  virtual void receive(uint8_t byte, LineSetting setting, LineTime time) {
    (void)byte;
    (void)setting;
    (void)time;
  }
  // The PC's DTR and RTS outputs changed at `time`.
  virtual void modem_control(bool dtr, bool rts, LineTime time) {
    (void)dtr;
    (void)rts;
    (void)time;
  }
  // The peer has closed its end of the line, as a radsim whose pseudo-terminal
  // is closed: the PC's side reports the device gone.
  virtual bool hung_up() const { return false; }

 protected:
  ~LinePeer() = default;
};

// What a peer sends through: the PC's side of the in-process line.
class LinePeerPort {
 public:
  // Schedules `byte` to go to the PC with `setting`, its start bit at `start`.
  // Characters go out one after the other: a start earlier than the end of the
  // character scheduled before it (or earlier than now) is moved up to that time.
  // The PC's UART takes it one character time after its start; its receiver
  // samples it bit by bit (LineSampler) at the setting it has then.
  virtual void send(uint8_t byte, LineSetting setting, LineTime start) = 0;
  // The PC's clock now.
  virtual LineTime now() = 0;

 protected:
  ~LinePeerPort() = default;
};
