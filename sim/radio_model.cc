// The simulated radio's behaviour: handshake, commands, memory and faults.
#include "sim/radio_model.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace {

// Plays the radio's end of the line, driven wholly by the times its caller passes in. hear() and
// advance() both move known_ forward and then drain the sampler, and each character it yields goes
// either to the search for the request word or, in programming mode, to the command parser.
// Answers are queued with their start times and setting, to be collected through take_output().
// open() loads the memory that "G1" lines then change in place, and leaving programming mode
// writes it back.
constexpr char PROG[4] = {'P', 'R', 'O', 'G'};

// Value of an upper-case hex digit, or -1: the PC sends its digits in upper case only.
int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string radio_log_line(LineTime time, const char* direction, uint32_t bit_rate, uint8_t value,
                           const char* note) {
  char line[160];
  char shown = (value >= 0x20 && value < 0x7F) ? static_cast<char>(value) : '.';
  // Nanoseconds become whole microseconds, cut and not rounded: 1234567890 gives 1234567, printed
  // as 1.234567. A negative time prints as zero.
  const long long us = time < 0 ? 0 : time / 1000;
  snprintf(line, sizeof line, "%lld.%06lld %-5s %5u 0x%02X %c%s%s", us / 1000000, us % 1000000,
           direction, static_cast<unsigned>(bit_rate), static_cast<unsigned>(value), shown,
           note != nullptr ? " " : "", note != nullptr ? note : "");
  return line;
}

// slow_setting() reads options_, which is declared before transmit_setting_ and so is already
// built here; keep that order in the class.
RadioModel::RadioModel(const RadioOptions& options, FileSystem& fs)
    : options_(options), fs_(fs), transmit_setting_(slow_setting()) {
  // The earliest possible time makes this setting hold for frames starting at any time, until a
  // later change.
  receiver_.set_setting(slow_setting(), INT64_MIN);
}

LineSetting RadioModel::slow_setting() const {
  // Four times the divisor is a quarter of the speed: 96 for 1200 bit/s gives 384 for 300. The
  // product must fit 16 bits, so the divisor may be at most 16383.
  return {static_cast<uint16_t>(4 * options_.clock_divisor), 0x03};
}

LineSetting RadioModel::fast_setting() const { return {options_.clock_divisor, 0x03}; }

RadioModel::~RadioModel() {
  if (held_) fs_.unhold(options_.memory_path.c_str());
}

bool RadioModel::open() {
  error_.clear();
  memory_.fill(0);
  const char* path = options_.memory_path.c_str();
  // Without a file name the radio starts from zeroed memory and nothing is held or saved.
  if (options_.memory_path.empty()) return true;
  // A repeated open() gives up its own earlier hold first and takes it afresh below.
  if (held_) {
    fs_.unhold(path);
    held_ = false;
  }
  // The memory is saved on every "G9": a name it cannot be saved under is
  // refused now, not after the first programming.
  if (fs_.replaceable(path) == 0) {
    error_ = options_.memory_path + ": cannot be saved: " + fs_.last_error();
    return false;
  }
  if (!fs_.exists(path)) {
    if (fs_.replace(path, memory_.data(), RADIO_MEMORY_SIZE) != 1) {
      error_ = options_.memory_path + ": cannot create: " + fs_.last_error();
      return false;
    }
  }
  if (fs_.hold(path) == 0) {
    error_ = options_.memory_path + ": " + fs_.last_error() +
             " (another radsim on the same memory file?)";
    return false;
  }
  // Set before the file is read, so that the hold is released by the destructor or the next open()
  // even when reading fails.
  held_ = true;
  FileHandle file = fs_.open(path, FileMode::read);
  if (file == NO_FILE) {
    error_ = options_.memory_path + ": cannot open: " + fs_.last_error();
    return false;
  }
  int32_t length = fs_.length(file);
  // Read into a local array first: a short or failed read leaves memory_ all zero, not half
  // filled.
  std::array<uint8_t, RADIO_MEMORY_SIZE> bytes{};
  bool ok = length == RADIO_MEMORY_SIZE &&
            fs_.read(file, bytes.data(), RADIO_MEMORY_SIZE) == RADIO_MEMORY_SIZE;
  if (!ok) {
    error_ = options_.memory_path +
             (length == RADIO_MEMORY_SIZE ? std::string(": cannot read: ") + fs_.last_error()
                                          : ": is " + std::to_string(length) +
                                                " bytes long, not a 512-byte radio memory");
  }
  fs_.close(file);
  if (ok) memory_ = bytes;
  return ok;
}

bool RadioModel::save() {
  error_.clear();
  return save_bytes(memory_, &error_);
}

bool RadioModel::save_bytes(const std::array<uint8_t, RADIO_MEMORY_SIZE>& bytes, std::string* error) const {
  if (options_.memory_path.empty()) return true;
  if (fs_.replace(options_.memory_path.c_str(), bytes.data(), RADIO_MEMORY_SIZE) == 1) return true;
  *error = options_.memory_path + ": cannot save: " + fs_.last_error();
  return false;
}

void RadioModel::hear(const LineFrame& sent) {
  if (hung_up_ && sent.start >= hangup_at_) return;
  // A pending departure is carried out first, so that a frame starting after it is sampled at the
  // slow setting.
  leave_when_due(sent.start);
  LineFrame frame = sent;
  const LineTime free = std::max(heard_free_, known_);
  if (frame.start < free) {
    // Moving each bit end by the same amount keeps the bit lengths. A frame given for 5 ms on a
    // wire busy until 8 ms moves 3 ms later as a whole.
    const LineTime late = free - frame.start;
    frame.start += late;
    for (int i = 0; i < frame.bit_count; ++i) frame.bit_end[i] += late;
  }
  receiver_.add(frame);
  heard_free_ = line_frame_end(frame);
  // The frame itself tells what the wire does until its last bit ends, so sampling may go that far
  // without waiting for advance().
  known_ = std::max(known_, heard_free_);
  last_pc_setting_ = frame.setting;
  if (log_) {
    log_(radio_log_line(frame.start, "pc", line_bit_rate(frame.setting), frame.byte,
                        frame.retimed ? "(speed changed during it)" : nullptr));
  }
  process();
}

void RadioModel::advance(LineTime now) {
  // This must come before process(), or the sampler could read past the departure time at the old
  // speed.
  leave_when_due(now);
  known_ = std::max(known_, now);
  process();
}

void RadioModel::leave_when_due(LineTime now) {
  if (leave_at_ == LINE_NEVER || now < leave_at_) return;
  const LineTime t = leave_at_;
  // The departure is stamped with the time it was due, not with `now`: due at 5 s but noticed at 7
  // s, the speed still changes at 5 s.
  leave_at_ = LINE_NEVER;
  leave_programming(t);
}

void RadioModel::leave_programming(LineTime t) {
  parser_.state = Parse::idle;
  programming_ = false;
  transmit_setting_ = slow_setting();
  prog_matched_ = 0;
  receiver_.set_setting(slow_setting(), t);
  // A saver replaces the save made here, and warn_ then hears nothing from this place.
  if (saver_) {
    saver_(memory_);
  } else if (!save() && warn_) {
    warn_(error_);
  }
}

LineTime RadioModel::next_event() const {
  LineTime next = LINE_NEVER;
  if (!hung_up_) {
    // The receiver can finish its frame once the wire is known past its stop sample.
    LineTime needed = receiver_.waiting_for();
    // process() samples up to known_ - 1, so a sample needed at time n can be taken once known_ is
    // n + 1.
    if (needed != LINE_NEVER) next = std::max(needed + 1, known_);
    next = std::min(next, leave_at_);
  }
  // send() queues in order of start time, so the front is the earliest. This counts after a hangup
  // too, for characters that started before it.
  if (!output_.empty()) next = std::min(next, output_.front().start);
  return next;
}

bool RadioModel::take_output(LineTime until, RadioChar& out) {
  if (output_.empty() || output_.front().start > until) return false;
  out = output_.front();
  output_.pop_front();
  // Logged when taken, not when queued, so characters removed by a hangup never appear in the
  // transcript.
  if (log_) log_(radio_log_line(out.start, "radio", line_bit_rate(out.setting), out.value));
  return true;
}

// Characters are taken one at a time because on_char() may change the receiver's setting, and the
// next one must be sampled with that change in place.
void RadioModel::process() {
  ReceivedCharacter c;
  LineTime at;
  LineSetting setting;
  // The wire is known up to, not including, known_.
  while (receiver_.take(known_ - 1, &c, &at, &setting)) on_char(at, c, setting);
}

void RadioModel::on_char(LineTime t, const ReceivedCharacter& c, LineSetting setting) {
  if (hung_up_) return;
  const bool framing_error = (c.errors & LINE_FRAMING_ERROR) != 0;
  if (log_ && (framing_error || !line_setting_equal(setting, last_pc_setting_))) {
    log_(radio_log_line(t, "heard", line_bit_rate(setting), c.byte,
                        framing_error ? "(garbage, framing error)" : "(garbage)"));
  }
  ++heard_count_;
  // The echo is queued before the character is acted on, so it goes out ahead of any answer to it.
  if (options_.faults.echo) send(t, c.byte, transmit_setting_);
  // Between a "G9" heard during a reply and the reply's end nothing more counts.
  const bool leaving = programming_ && leave_at_ != LINE_NEVER;
  if (programming_ && !leaving) {
    parse(t, c.byte);
  } else if (!programming_) {
    out_of_mode_char(t, c.byte);
  }
  // Checked last, so the character that reaches the count is still obeyed, but answers that would
  // start at or after its time are removed. Zero turns the fault off.
  if (options_.faults.hangup != 0 && heard_count_ == options_.faults.hangup) {
    hung_up_ = true;
    hangup_at_ = t;
    while (!output_.empty() && output_.back().start >= hangup_at_) output_.pop_back();
  }
}

void RadioModel::out_of_mode_char(LineTime t, uint8_t value) {
  // 'P' occurs only at the start of the word, so it restarts the match at any point: "PRPROG" is
  // recognised.
  if (value == 'P') {
    prog_matched_ = 1;
    return;
  }
  if (prog_matched_ == 0 || value != PROG[prog_matched_]) {
    prog_matched_ = 0;
    return;
  }
  if (++prog_matched_ < 4) return;
  prog_matched_ = 0;
  // Unanswered requests count too. With answer_prog at 3, the first two are ignored and the third
  // is answered.
  ++prog_count_;
  const RadioFaults& f = options_.faults;
  if (f.silent || (f.answer_prog != 0 && prog_count_ != f.answer_prog)) return;
  LineTime h_start = send(t + RADIO_TURNAROUND, 'H', slow_setting());
  // The radio listens at 1200 bit/s from the moment its answer starts, so a PC that
  // switches as soon as it has the answer is never cut off.
  receiver_.set_setting(fast_setting(), h_start + options_.switch_after_ns);
  // The 'H' was queued with its own slow setting, so this affects only characters queued from here
  // on.
  transmit_setting_ = fast_setting();
  programming_ = true;
  parser_ = Parser{};
  g1_chars_ = 0;
}

void RadioModel::parse(LineTime t, uint8_t value) {
  const RadioFaults& f = options_.faults;
  switch (parser_.state) {
    case Parse::idle:
      if (value == 'G') {
        // Kept in case the drop fault turns out to remove this 'G'; parsing then resumes from
        // here, even in the middle of a field.
        before_g_ = parser_;
        parser_.state = Parse::got_g;
      }
      return;
    case Parse::got_g:
      break;
    case Parse::g1_count:
    case Parse::g1_address:
    case Parse::g1_data: {
      // A 'G' is counted once it is known to begin a "G1" line, below.
      if (value != 'G' && ++g1_chars_ == f.drop_write) return;  // lost on the way in
      int digit = hex_value(value);
      if (digit < 0) {
        // The line is malformed and dropped whole; a 'G' begins the next command.
        if (value == 'G') {
          before_g_ = parser_;
          parser_.state = Parse::got_g;
        } else {
          parser_.state = Parse::idle;
        }
        return;
      }
      if (parser_.state == Parse::g1_count) {
        // Digits arrive high first: "1F" gives 1, then 1 * 16 + 15 = 31.
        parser_.count = static_cast<uint8_t>(parser_.count * 16 + digit);
        if (++parser_.digits == 2) {
          parser_.state = Parse::g1_address;
          parser_.digits = 0;
        }
      } else if (parser_.state == Parse::g1_address) {
        parser_.address = static_cast<uint16_t>(parser_.address * 16 + digit);
        if (++parser_.digits == 4) {
          parser_.digits = 0;
          // The sum is formed as int and cannot wrap. Address 0x01F0 with count 0x10 ends at
          // exactly 512 and passes; count 0x11 gives 513 and is refused.
          if (parser_.address + parser_.count > RADIO_MEMORY_SIZE || parser_.count == 0) {
            // Out of range: nothing is stored, and the data digits are ignored
            // until the next command. An empty line stores nothing either.
            parser_.state = Parse::idle;
          } else {
            parser_.state = Parse::g1_data;
          }
        }
      } else {
        if (parser_.digits % 2 == 0) {
          parser_.pending = static_cast<uint8_t>(digit);
        } else {
          // Digits 4 and 5 make data[2]. The count is at most 255, so the index stays inside the
          // 256-byte array.
          parser_.data[parser_.digits / 2] = static_cast<uint8_t>(parser_.pending * 16 + digit);
        }
        if (++parser_.digits == 2 * parser_.count) {
          // Memory changes only once the last digit is in, so a line broken off early leaves it
          // untouched.
          memcpy(memory_.data() + parser_.address, parser_.data.data(), parser_.count);
          parser_.state = Parse::idle;
        }
      }
      return;
    }
  }

  // A 'G' has been heard; this character names the command.
  switch (value) {
    case '1':
      ++g1_chars_;  // the 'G'
      if (g1_chars_ == f.drop_write) {
        // The 'G' was lost: the radio carries on as before it, and then hears the '1'.
        parser_ = before_g_;
        // This goes one level deep at most, since g1_chars_ only grows from here and has already
        // reached the fault's number.
        parse(t, value);
        return;
      }
      if (++g1_chars_ == f.drop_write) return;  // the '1' was lost: still after a 'G'
      parser_.state = Parse::g1_count;
      parser_.count = 0;
      parser_.address = 0;
      parser_.digits = 0;
      return;
    case '2':
      parser_.state = Parse::idle;
      send_ident(t);
      return;
    case '7':
      parser_.state = Parse::idle;
      send_image(t);
      return;
    case '9':
      parser_.state = Parse::idle;
      // While it sends its image the radio only takes note; it leaves when done.
      if (t < reply_end_) {
        // reply_end_ is set by send_image() alone, so a "G9" during an identification reply leaves
        // at once.
        leave_at_ = reply_end_;
        return;
      }
      leave_programming(t);
      return;
    case 'G':
      // The state stays got_g, so the later of two 'G's begins the command.
      before_g_ = parser_;
      return;
    default:
      parser_.state = Parse::idle;
      return;
  }
}

// Callers may pass the same `t` for a whole run: each character waits for the one before. At 1200
// bit/s three sent for time 0 start at about 0, 8.3 and 16.7 ms.
LineTime RadioModel::send(LineTime t, uint8_t value, LineSetting setting) {
  LineTime start = std::max(t, transmit_free_);
  transmit_free_ = start + line_character_time(setting);
  output_.push_back({start, setting, value});
  return start;
}

void RadioModel::send_ident(LineTime t) {
  const RadioFaults& f = options_.faults;
  if (f.no_ident) return;
  LineTime start = t + RADIO_TURNAROUND;
  send(start, static_cast<uint8_t>(RADIO_IDENT[0]), transmit_setting_);
  send(start, static_cast<uint8_t>(RADIO_IDENT[1]), transmit_setting_);
  if (!f.short_ident) {
    send(start, static_cast<uint8_t>(options_.version[0]), transmit_setting_);
    send(start, static_cast<uint8_t>(options_.version[1]), transmit_setting_);
  }
  if (f.trailing_byte) send(start, RADIO_TRAILING_BYTE, transmit_setting_);
}

void RadioModel::send_image(LineTime t) {
  const RadioFaults& f = options_.faults;
  // A copy, so that the checksum fault spoils what is sent and not the memory that is saved later.
  std::array<uint8_t, RADIO_MEMORY_SIZE> image = memory_;
  if (f.bad_checksum) image[416] ^= 0xFF;
  const char* digits = f.lowercase ? "0123456789abcdef" : "0123456789ABCDEF";
  // Two digits for each of 512 bytes and the final byte make 1025 characters, or 1024 without it.
  uint32_t total = 2 * RADIO_MEMORY_SIZE + (f.no_final ? 0 : 1);
  if (f.stop_read != 0) total = std::min(total, f.stop_read);
  LineTime earliest = t + RADIO_TURNAROUND;
  // k counts from 1, so a fault number of 0 matches no character and means off.
  for (uint32_t k = 1; k <= total; ++k) {
    uint32_t i = k - 1;
    uint8_t value = RADIO_FINAL_BYTE;
    if (i < 2 * RADIO_MEMORY_SIZE) {
      uint8_t byte = image[i / 2];
      // The high nibble goes first: 0xA7 is sent as 'A', then '7'.
      value = static_cast<uint8_t>(digits[i % 2 == 0 ? byte >> 4 : byte & 0x0F]);
    }
    if (k == f.flip_read) value ^= 0x01;
    // The pause runs from the end of the previous character, or from the turnaround when the first
    // one stalls. Raising `earliest` moves the later characters as well.
    if (k == f.stall) earliest = std::max(earliest, transmit_free_) + RADIO_STALL;
    send(earliest, value, transmit_setting_);
  }
  // The whole reply is already queued, so its end is known now; a "G9" heard before then waits for
  // it.
  reply_end_ = transmit_free_;
}
