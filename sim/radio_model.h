// The simulated radio, independent of how it is connected: it hears the
// characters the PC sends, each with its time, speed and framing, and schedules
// its own characters to the PC at the times they start on the wire.
// It keeps no clock of its own: the face that connects it gives it time.
#pragma once

#include <stdint.h>

#include <array>
#include <deque>
#include <functional>
#include <string>

#include "platform/file.h"
#include "sim/line_receiver.h"
#include "sim/radio_options.h"

constexpr int RADIO_MEMORY_SIZE = 512;
// Time from the radio's having a command to the start of its answer.
constexpr uint64_t RADIO_TURNAROUND_US = 3000;
// The identification reply: two characters of the radio's own, then the version.
constexpr char RADIO_IDENT[2] = {'S', 'R'};
// The unmarked byte of the trailing-byte fault, and the byte that ends a "G7" reply.
constexpr uint8_t RADIO_TRAILING_BYTE = '0';
constexpr uint8_t RADIO_FINAL_BYTE = 0x8D;
// The pause of the stall fault.
constexpr uint64_t RADIO_STALL_US = 1000000;

// A character the radio puts on the wire to the PC.
struct RadioChar {
  uint64_t start_us;  // when its start bit begins
  LineFormat format;  // always 8N1 at the radio's speed of that moment
  uint8_t value;
};

class RadioModel {
 public:
  // `fs` is used for the memory file named in `options` and must outlive the model.
  RadioModel(const RadioOptions& options, FileSystem& fs);
  ~RadioModel();
  RadioModel(const RadioModel&) = delete;
  RadioModel& operator=(const RadioModel&) = delete;

  // Loads the memory file, creating it as 512 zero bytes when missing, and holds
  // it until the model ends, so that a second radio on the same file (in this
  // program or another) is refused instead of overwriting this one's writes.
  // Returns true, or false with the reason in error() (a file of another length,
  // or one that could not be saved over, is refused, untouched).
  bool open();
  // Writes the memory file atomically (nothing to do without one). Returns true, or
  // false with the reason in error().
  bool save();

  // The PC began sending `value` at `start_us` with `format`. Characters come in time
  // order, one at a time on the wire; a start before the end of the previous one, or
  // before the last advance(), is moved later to the first moment the wire is free.
  void hear(uint64_t start_us, const LineFormat& format, uint8_t value);
  // The same for a character whose speed changed on the way: its bits end at
  // `bit_end_us` (frame_bits(format) of them).
  void hear_timed(uint64_t start_us, const LineFormat& format, uint8_t value, const uint64_t* bit_end_us);
  // Time has reached `now_us`, and the PC sends nothing more that starts before it.
  void advance(uint64_t now_us);
  // The next time at which advance() has work, or a scheduled character starts;
  // NO_EVENT when the radio waits for the PC only.
  uint64_t next_event_us() const;
  // Takes the next character the radio sends, when it starts at or before `until_us`.
  // Returns false when there is none yet. Characters come out in time order, and a
  // character, once scheduled, is never taken back.
  bool take_output(uint64_t until_us, RadioChar& out);

  // The radio's current listening format (300 bit/s out of programming mode, 1200 in it).
  LineFormat listening_format() const { return receiver_.format_at(UINT64_MAX); }
  // In programming mode. A "G9" heard while the radio is still sending its "G7"
  // reply is carried out when the reply is out (the radio finishes what it sends,
  // then acts on what it heard): from hearing it the radio counts as leaving.
  bool programming_mode() const { return programming_ && leave_at_ == NO_EVENT; }
  // The hangup fault has fired: the radio hears and sends nothing after hangup_us().
  bool hung_up() const { return hung_up_; }
  uint64_t hangup_us() const { return hangup_at_; }
  const std::array<uint8_t, RADIO_MEMORY_SIZE>& memory() const { return memory_; }
  std::array<uint8_t, RADIO_MEMORY_SIZE>& memory() { return memory_; }
  // Reason of the last failure of open() or save(); empty when none.
  const std::string& error() const { return error_; }

  // Receives one transcript line (no newline) per character heard, sent, or
  // seen by the radio at a speed or framing other than the one it was sent with.
  void set_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }
  // Receives a one-line message when saving on "G9" fails.
  void set_warning(std::function<void(const std::string&)> warn) { warn_ = std::move(warn); }

 private:
  enum class Parse : uint8_t { idle, got_g, g1_count, g1_address, g1_data };
  struct Parser {
    Parse state = Parse::idle;
    uint8_t count = 0;
    uint16_t address = 0;
    uint16_t digits = 0;  // hex digits of the current field read so far
    uint8_t pending = 0;  // high nibble of a data byte
    std::array<uint8_t, 256> data{};
  };

  void process();
  // Leaves programming mode at `t` (after "G9"): 300 bit/s, memory saved.
  void leave_programming(uint64_t t);
  // Carries out a "G9" heard during a reply once time has reached its end.
  void leave_when_due(uint64_t now_us);
  void on_char(const ReceivedChar& c);
  void on_command_char(uint64_t t, uint8_t value);
  void parse(uint64_t t, uint8_t value);
  void out_of_mode_char(uint64_t t, uint8_t value);
  // Queues one character at its earliest start `t`; returns its start on the wire.
  uint64_t send(uint64_t t, uint8_t value, uint32_t rate);
  void send_ident(uint64_t t);
  void send_image(uint64_t t);
  void log_char(uint64_t t, const char* direction, const LineFormat& format, uint8_t value,
                const char* note);

  RadioOptions options_;
  FileSystem& fs_;
  LineReceiver receiver_{LINE_8N1_300};
  std::array<uint8_t, RADIO_MEMORY_SIZE> memory_{};
  std::deque<RadioChar> output_;
  uint64_t transmit_free_ = 0;  // end of the last character the radio queued
  uint32_t transmit_rate_ = 300;
  bool programming_ = false;
  uint8_t prog_matched_ = 0;    // characters of "PROG" heard in a row
  uint32_t prog_count_ = 0;     // "PROG" requests heard
  uint32_t heard_count_ = 0;    // characters delivered, for the hangup fault
  uint32_t g1_chars_ = 0;       // "G1" characters of this session
  bool hung_up_ = false;
  uint64_t hangup_at_ = 0;
  uint64_t reply_end_ = 0;         // when the last "G7" reply's last character ends
  uint64_t leave_at_ = NO_EVENT;   // a "G9" heard during that reply takes effect here
  Parser parser_;
  Parser before_g_;             // the parser as it was before the last 'G'
  std::string error_;
  bool held_ = false;  // the memory file is held (open() succeeded so far)
  std::function<void(const std::string&)> log_;
  std::function<void(const std::string&)> warn_;
  LineFormat last_pc_format_ = LINE_8N1_300;  // for the transcript's garbage lines
};

// One transcript line: seconds with microseconds, direction, bit rate, value in hex,
// the character when printable, and an optional note.
std::string radio_log_line(uint64_t time_us, const char* direction, const LineFormat& format,
                           uint8_t value, const char* note = nullptr);
