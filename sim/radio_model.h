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
#include "platform/vpc/line.h"
#include "sim/radio_options.h"

constexpr int RADIO_MEMORY_SIZE = 512;
// Time from the radio's having a command to the start of its answer (ns).
constexpr LineTime RADIO_TURNAROUND = 3000000;
// The identification reply: two characters of the radio's own, then the version.
constexpr char RADIO_IDENT[2] = {'S', 'R'};
// The unmarked byte of the trailing-byte fault, and the byte that ends a "G7" reply.
constexpr uint8_t RADIO_TRAILING_BYTE = '0';
constexpr uint8_t RADIO_FINAL_BYTE = 0x8D;
// The pause of the stall fault (ns).
constexpr LineTime RADIO_STALL = 1000000000;

// A character the radio puts on the wire to the PC.
struct RadioChar {
  LineTime start;       // when its start bit begins
  LineSetting setting;  // always 8N1 at the radio's speed of that moment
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
  // Writes `bytes` as the memory file, as save() does, with the reason of a failure
  // in `error`; the model is not touched, so a thread of its own may call it while
  // nothing else uses the file system.
  bool save_bytes(const std::array<uint8_t, RADIO_MEMORY_SIZE>& bytes, std::string* error) const;
  // Saving on "G9" handed to `saver`, with a copy of the memory, instead of saving
  // there and then: radsim saves on a thread of its own, so that a slow disk (the
  // file and its folder are synced) never holds a line up. The saver tells of its
  // failures.
  void set_saver(std::function<void(const std::array<uint8_t, RADIO_MEMORY_SIZE>&)> saver) {
    saver_ = std::move(saver);
  }

  // The PC put `frame` on the wire (a character, each bit's end; line_frame()).
  // Characters come in time order, one at a time on the wire; one that starts
  // before the end of the previous one, or before the last advance(), is moved
  // later, whole, to the first moment the wire is free. The radio samples the
  // wire bit by bit (LineSampler) at the setting it listens at.
  void hear(const LineFrame& frame);
  // Time has reached `now`, and the PC sends nothing more that starts before it.
  void advance(LineTime now);
  // The next time at which advance() has work, or a scheduled character starts;
  // LINE_NEVER when the radio waits for the PC only.
  LineTime next_event() const;
  // Takes the next character the radio sends, when it starts at or before `until`.
  // Returns false when there is none yet. Characters come out in time order, and a
  // character, once scheduled, is never taken back.
  bool take_output(LineTime until, RadioChar& out);

  // The radio's current listening setting (300 bit/s 8N1 out of programming mode,
  // 1200 in it).
  LineSetting listening_setting() const { return receiver_.setting_at(LINE_NEVER); }
  // In programming mode. A "G9" heard while the radio is still sending its "G7"
  // reply is carried out when the reply is out (the radio finishes what it sends,
  // then acts on what it heard): from hearing it the radio counts as leaving.
  bool programming_mode() const { return programming_ && leave_at_ == LINE_NEVER; }
  // The hangup fault has fired: the radio hears and sends nothing after hangup_time().
  bool hung_up() const { return hung_up_; }
  LineTime hangup_time() const { return hangup_at_; }
  const std::array<uint8_t, RADIO_MEMORY_SIZE>& memory() const { return memory_; }
  std::array<uint8_t, RADIO_MEMORY_SIZE>& memory() { return memory_; }
  const RadioOptions& options() const { return options_; }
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

  // The radio's 300 and 1200 bit/s 8N1, from its own clock.
  LineSetting slow_setting() const;
  LineSetting fast_setting() const;
  void process();
  // Leaves programming mode at `t` (after "G9"): 300 bit/s, memory saved.
  void leave_programming(LineTime t);
  // Carries out a "G9" heard during a reply once time has reached its end.
  void leave_when_due(LineTime now);
  void on_char(LineTime t, const ReceivedCharacter& c, LineSetting setting);
  void parse(LineTime t, uint8_t value);
  void out_of_mode_char(LineTime t, uint8_t value);
  // Queues one character at its earliest start `t`; returns its start on the wire.
  LineTime send(LineTime t, uint8_t value, LineSetting setting);
  void send_ident(LineTime t);
  void send_image(LineTime t);

  RadioOptions options_;
  FileSystem& fs_;
  LineSampler receiver_;         // the wire from the PC, as the radio samples it
  LineTime heard_free_ = 0;     // the end of the last character the PC put on it
  LineTime known_ = 0;          // the wire is known up to (not including) here
  std::array<uint8_t, RADIO_MEMORY_SIZE> memory_{};
  std::deque<RadioChar> output_;
  LineTime transmit_free_ = 0;  // end of the last character the radio queued
  LineSetting transmit_setting_;
  bool programming_ = false;
  uint8_t prog_matched_ = 0;    // characters of "PROG" heard in a row
  uint32_t prog_count_ = 0;     // "PROG" requests heard
  uint32_t heard_count_ = 0;    // characters delivered, for the hangup fault
  uint32_t g1_chars_ = 0;       // "G1" characters of this session
  bool hung_up_ = false;
  LineTime hangup_at_ = 0;
  LineTime reply_end_ = 0;           // when the last "G7" reply's last character ends
  LineTime leave_at_ = LINE_NEVER;   // a "G9" heard during that reply takes effect here
  Parser parser_;
  Parser before_g_;             // the parser as it was before the last 'G'
  std::string error_;
  bool held_ = false;  // the memory file is held (open() succeeded so far)
  std::function<void(const std::string&)> log_;
  std::function<void(const std::string&)> warn_;
  std::function<void(const std::array<uint8_t, RADIO_MEMORY_SIZE>&)> saver_;
  LineSetting last_pc_setting_ = LINE_300_8N1;  // for the transcript's garbage lines
};

// One transcript line: seconds with microseconds, direction, bit rate, value in hex,
// the character when printable, and an optional note.
std::string radio_log_line(LineTime time, const char* direction, uint32_t bit_rate, uint8_t value,
                           const char* note = nullptr);
