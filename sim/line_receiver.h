// One direction of a serial line, in time: characters go on the wire with their
// speed and framing, and a receiver with its own speed and framing samples the
// wire as a UART does, so that a speed mismatch yields the garbage a real line gives.
#pragma once

#include <stdint.h>

#include <deque>
#include <vector>

enum class Parity : uint8_t { none, odd, even, mark, space };

// Speed and framing of one end of a line. 8N1 is one start bit, 8 data bits,
// no parity, one stop bit: ten bit times per character.
struct LineFormat {
  uint32_t bit_rate = 300;  // bit/s, above 0
  uint8_t data_bits = 8;    // 5 to 8
  Parity parity = Parity::none;
  uint8_t stop_bits = 1;    // 1 or 2
  bool operator==(const LineFormat&) const = default;
};

constexpr LineFormat LINE_8N1_300{300, 8, Parity::none, 1};
constexpr LineFormat LINE_8N1_1200{1200, 8, Parity::none, 1};

// The format a PC's UART sends with for its divisor latch (bit rate 115200 / divisor,
// 0 counting as 65536) and line control value (bits 1-0 data bits - 5, bit 2 two stop
// bits, bit 3 parity on, bit 4 even, bit 5 stick parity). 1.5 stop bits count as 2.
LineFormat line_format_from_uart(uint16_t divisor, uint8_t line_control);
// The divisor and line control value of `format` (rates that 115200 does not divide
// get the nearest divisor).
void uart_setting_from_format(const LineFormat& format, uint16_t& divisor, uint8_t& line_control);

// Bits of one character frame, start and stop bits included (10 for 8N1).
int frame_bits(const LineFormat& format);
// Microseconds one character occupies the wire, rounded up.
uint64_t character_time_us(const LineFormat& format);

constexpr uint64_t NO_EVENT = UINT64_MAX;

// A character as the receiving UART saw it.
struct ReceivedChar {
  uint64_t time_us = 0;        // when the receiver had it: the middle of its first stop bit
  uint8_t value = 0;           // data bits as sampled (bits above the data bits are 0)
  bool framing_error = false;  // the first stop bit was sampled as 0
  bool parity_error = false;
  LineFormat format;           // the receiver's format that sampled it
};

// The wire of one direction and the UART receiving from it. Times are
// microseconds of the caller's clock.
//
// The sampling rule, deterministic: the receiver hunts for a high-to-low
// transition at or after the time its last frame ended (the middle of that
// frame's stop bit); a line already low at that moment must first go high.
// From the edge it samples the middle of each of its own bit times:
// edge + (2k + 1) * 10^6 / (2 * its bit rate), rounded down to a microsecond.
// A start bit sampled high is a false start (the hunt resumes from that
// sample). Data bits come least significant first; the frame ends at the first
// stop bit's sample, where the character is delivered, a framing error kept.
// When sender and receiver agree on speed and framing the character arrives
// unchanged; otherwise it arrives as whatever the samples say, possibly as
// several characters or none.
class LineReceiver {
 public:
  explicit LineReceiver(const LineFormat& format) { formats_.push_back({0, format}); }

  // The receiver uses `format` for every frame whose start edge is at or after `from_us`.
  void set_format(const LineFormat& format, uint64_t from_us);
  // The receiver's format for an edge at `time_us`.
  LineFormat format_at(uint64_t time_us) const;

  // A character put on the wire starting at `start_us` (moved later when the wire
  // is still busy or already known to be idle then: one character at a time).
  // Returns the start time it was given.
  uint64_t send(uint64_t start_us, const LineFormat& format, uint8_t value);
  // The same for a character whose bits end at `bit_end_us` (frame_bits(format)
  // of them, in order): one whose speed changed on the way. It is not moved.
  void send_timed(uint64_t start_us, const LineFormat& format, uint8_t value, const uint64_t* bit_end_us);
  // Nothing more will start on the wire before `now_us`.
  void advance(uint64_t now_us);
  // Characters the receiver has completed, in time order, and forgets them.
  // Only characters whose time is at or before `until_us` are returned.
  std::vector<ReceivedChar> take(uint64_t until_us = NO_EVENT);
  // Time of the earliest pending delivery, or the time at which advance() would
  // let the receiver finish its current frame; NO_EVENT when nothing is pending.
  uint64_t next_event_us() const;
  // End of the last character on the wire (0 when none was sent).
  uint64_t busy_until_us() const { return wire_end_; }

 private:
  struct Frame {
    uint64_t start_us;
    uint64_t end_us;
    LineFormat format;
    uint16_t bits;  // bit i is the level of bit time i of the frame
    uint64_t bit_end[12];  // when bit i ends
  };
  static uint16_t frame_levels(const LineFormat& format, uint8_t value);
  void add(const Frame& frame);
  struct FormatChange {
    uint64_t from_us;
    LineFormat format;
  };

  int level_at(uint64_t t) const;
  // The first high-to-low edge at or after `t` among known frames, or NO_EVENT.
  uint64_t next_edge(uint64_t t) const;
  void run();

  std::deque<Frame> frames_;
  std::vector<FormatChange> formats_;
  std::deque<ReceivedChar> delivered_;
  uint64_t known_until_ = 0;  // the wire is known up to (not including) this time
  uint64_t wire_end_ = 0;
  uint64_t hunt_from_ = 0;
  uint64_t waiting_for_ = NO_EVENT;  // sample time the current frame still needs
};
