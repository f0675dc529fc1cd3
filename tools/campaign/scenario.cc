// One scenario of the fault campaign: draw, run, check.
#include "tools/campaign/scenario.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <sqlite3.h>

#include "personality/image.h"
#include "platform/posix/posix_file.h"
#include "register/place.h"
#include "register/registered_run.h"
#include "register/spool.h"
#include "platform/vpc/virtual_pc.h"
#include "platform/takeover.h"
#include "protocol/protocol.h"
#include "read/decode.h"
#include "read/radread_main.h"
#include "serial/uart.h"
#include "testing/receive_rings.h"
#include "sim/sim_peer.h"
#include "testing/faulty_file_system.h"
#include "testing/headless_kit.h"
#include "testing/own_bytes.h"
#include "testing/temp_dir.h"
#include "perconv/test_personalities.h"
#include "write/encode.h"
#include "write/radwrite_main.h"
#include "write/validate.h"
#include "tools/campaign/full_disk.h"

namespace {

constexpr const char* PERSONALITY_NAME = "RADIO1";
constexpr const char* RESTORE_NAME = "SAVED.IMG";  // radwrite --restore
constexpr const char* BACKUP_NAME = "OLD.IMG";     // radwrite --backup, radread --save-image
constexpr const char* SETUP_NAME = "kpz.ovr";
constexpr const char* RETRY_NAME = "AGAIN";
constexpr const char* UNIT_TAG = "CAMPAIGN-1";          // a registered run's unit
constexpr LineTime MS = 1000000;
// One BIOS tick: 65536 / 1193182 s.
constexpr LineTime TICK = PC_TICK_NS;

// SplitMix64: every draw of a scenario comes from its seed alone.
class Draw {
 public:
  explicit Draw(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n - 1
  uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(next() % n); }
  // low .. high
  uint32_t range(uint32_t low, uint32_t high) { return low + below(high - low + 1); }
  bool percent(uint32_t p) { return below(100) < p; }

 private:
  uint64_t state_;
};

std::array<uint8_t, 512> image_of(const Personality& p) {
  uint8_t image[IMAGE_BUFFER_SIZE] = {};
  encode_channels(p, image, encode_options(p, image));
  image_seal(image);
  std::array<uint8_t, 512> out;
  memcpy(out.data(), image, out.size());
  return out;
}

Personality valid_personality(RandomPersonalities& random, bool with_texts) {
  for (;;) {
    Personality p = random.make(with_texts);
    char message[VALIDATE_MESSAGE_SIZE];
    if (validate_personality(p, message, sizeof message) != 0) return p;
  }
}

std::string bytes_of(const Personality& p) {
  return std::string(reinterpret_cast<const char*>(p.bytes), PERSONALITY_SIZE);
}

std::string bytes_of(const std::array<uint8_t, 512>& image) {
  return std::string(reinterpret_cast<const char*>(image.data()), image.size());
}

// What radwrite is to leave in the radio: the personality's image, or the image restored.
std::array<uint8_t, 512> target_image(const Scenario& s) {
  return s.restore ? s.restore_image : image_of(s.personality);
}

// The PC sent a "G1" line: something was written into the radio.
bool wrote_to_radio(const LineRecord& r) {
  for (size_t i = 0; i + 2 <= r.pc_sent.size(); ++i) {
    if (r.pc_sent[i] == 'G' && r.pc_sent[i + 1] == '1') return true;
  }
  return false;
}

// The files of a run: POSIX files, standard input from the scenario's answer,
// standard output and error into a folder of their own, and the save's fault,
// which lasts the whole run.
void set_save_fault(FaultyFileSystem& fs, SaveFault fault, uint32_t partial) {
  fs.faults_persist = true;
  switch (fault) {
    case SaveFault::none: break;
    case SaveFault::disk_full:
      fs.fail_write_at = 1;
      fs.partial_bytes = partial;
      break;
    case SaveFault::fsync_fails: fs.fail_fsync_at = 1; break;
    case SaveFault::rename_fails: fs.fail_rename_at = 1; break;
    case SaveFault::read_only_directory: fs.fail_replace_at = 1; break;
  }
}

bool answer_is_yes(const Scenario& s) {
  // Headless: one line per answer; on a terminal one key each. Anything but
  // Y or N asks again; the end of input is no.
  size_t at = 0;
  while (at < s.answer.size()) {
    size_t end = s.terminal ? at + 1 : s.answer.find('\n', at);
    if (end == std::string::npos) end = s.answer.size();
    std::string a = s.answer.substr(at, end - at);
    if (a == "y" || a == "Y") return true;
    if (a == "n" || a == "N") return false;
    at = s.terminal ? end : end + 1;
  }
  return false;
}

bool handshook(const LineRecord& r) {
  for (uint16_t d : r.pc_divisors) {
    if (d == LINE_1200_8N1.divisor) return true;
  }
  return false;
}

uint32_t complete_progs(const LineRecord& r) {
  uint32_t n = 0;
  for (size_t i = 0; i + 4 <= r.pc_sent.size(); ++i) {
    if (memcmp(r.pc_sent.data() + i, "PROG", 4) == 0) ++n;
  }
  return n;
}

bool fault_hits(const CharacterFault& f, uint32_t from, uint32_t to) {
  uint32_t last = f.at + f.length - 1;
  return f.at != 0 && last >= from && f.at <= to;
}

// The PC's characters of phase k, counted from 1: [first, last].
uint32_t pc_phase_start(const LineRecord& r, LinePhase k) {
  int i = static_cast<int>(k);
  return r.phase_seen[i] ? r.pc_at_phase[i] + 1 : UINT32_MAX;
}

// A bit fault that changes what the PC's UART takes (a framing error leaves the
// data bits, but the receiver then takes the low stop bit for the next start
// bit: a character more; a glitch on the idle line gives none).
bool bits_damage(const BitNoise& b) { return b.kind != BitFault::none && b.kind != BitFault::glitch; }

// Any line fault on the characters the PC sent after the handshake and before
// its "G9", or on any character the radio sent after `radio_from`.
bool line_damage(const Scenario& s, const LineRecord& r, uint32_t radio_from) {
  uint32_t pc_from = pc_phase_start(r, LinePhase::ident);
  uint32_t pc_to = r.phase_seen[static_cast<int>(LinePhase::end)]
                       ? r.pc_at_phase[static_cast<int>(LinePhase::end)]
                       : UINT32_MAX;
  const CharacterFault* faults[] = {&s.line.noise, &s.line.lose, &s.line.duplicate};
  bool fired[] = {r.noise_fired, r.lose_fired, r.duplicate_fired};
  for (int i = 0; i < 3; ++i) {
    if (!fired[i]) continue;
    const CharacterFault& f = *faults[i];
    if (f.to_pc ? f.at + f.length - 1 > radio_from : fault_hits(f, pc_from, pc_to)) return true;
  }
  if (r.stall_fired && s.line.stall.over) return true;
  // Characters the UART lost (interrupts held off too long), a damaged bit of
  // one the radio sent, a radio that listened at 1200 bit/s too late.
  if (r.uart_overruns > 0 || s.radio_switch_after > 0) return true;
  if (r.bits_fired && bits_damage(s.line.bits) && s.line.bits.at > radio_from) return true;
  return r.pulled;
}

bool ident_clean(const Scenario& s, const LineRecord& r);

// The radio's characters from which a line fault can damage the first "G7"
// reply: those of the reply itself, or all of them when the identification did
// not take its reply cleanly. A fault on the 'H' or the identification's reply
// (a duplicated 'H' at 300 bit/s reaching the PC at 1200 is garbage with bit 7
// set) can end it early, and the "G7" then meets the rest of that reply.
uint32_t first_read_fault_from(const Scenario& s, const LineRecord& r) {
  if (!ident_clean(s, r)) return 0;
  return r.phase_seen[static_cast<int>(LinePhase::read)] ? r.radio_at_phase[static_cast<int>(LinePhase::read)]
                                                         : UINT32_MAX;
}

bool radio_fault_fired_hangup(const Scenario& s, const LineRecord& r) {
  return s.radio.hangup != 0 && r.pc_at_hangup != UINT32_MAX;
}

// The PC's characters sent when the device went away (an adapter that reports
// itself gone, or the radio closing its end of the line), or UINT32_MAX.
uint32_t gone_point(const Scenario& s, const LineRecord& r) {
  uint32_t at = r.gone ? r.pc_at_gone : UINT32_MAX;
  if (radio_fault_fired_hangup(s, r)) at = std::min(at, r.pc_at_hangup);
  return at;
}

// Where the PC's first (or last) command "G<c>" starts in what it sent, or UINT32_MAX.
uint32_t command_at(const LineRecord& r, char c, bool last) {
  uint32_t found = UINT32_MAX;
  for (size_t i = 0; i + 1 < r.pc_sent.size(); ++i) {
    if (r.pc_sent[i] != 'G' || r.pc_sent[i + 1] != c) continue;
    found = static_cast<uint32_t>(i);
    if (!last) break;
  }
  return found;
}

// A fault that can change what the PC reads in "G7" (beyond the final byte).
bool read_reply_damage(const Scenario& s, const LineRecord& r) {
  const RadioFaults& f = s.radio;
  bool g7 = r.phase_seen[static_cast<int>(LinePhase::read)];
  if (f.echo && !r.pc_sent.empty()) return true;
  if (radio_fault_fired_hangup(s, r)) return true;
  if (!g7) return false;
  return (f.stop_read != 0 && f.stop_read <= 1024) || (f.flip_read != 0 && f.flip_read <= 1024) ||
         f.lowercase || (f.stall != 0 && f.stall <= 1024) || f.bad_checksum;
}

bool ident_clean(const Scenario& s, const LineRecord& r) {
  const RadioFaults& f = s.radio;
  if (f.short_ident || f.no_ident || f.echo || radio_fault_fired_hangup(s, r) || r.pulled) return false;
  if (r.uart_overruns > 0 || s.radio_switch_after > 0) return false;
  if (r.bits_fired && bits_damage(s.line.bits)) return false;
  if ((r.noise_fired && s.line.noise.to_pc) || (r.lose_fired && s.line.lose.to_pc) ||
      (r.duplicate_fired && s.line.duplicate.to_pc)) {
    return false;
  }
  uint32_t g2 = pc_phase_start(r, LinePhase::ident);
  if (g2 != UINT32_MAX) {
    if ((r.noise_fired && fault_hits(s.line.noise, g2, g2 + 1)) ||
        (r.lose_fired && fault_hits(s.line.lose, g2, g2 + 1)) ||
        (r.duplicate_fired && fault_hits(s.line.duplicate, g2, g2 + 1))) {
      return false;
    }
  }
  return !(r.stall_fired && s.line.stall.over);
}

std::string date_text(const DosDateTime& d) {
  char text[9];
  snprintf(text, sizeof text, "%02u/%02u/%02u", static_cast<unsigned>(d.month % 100),
           static_cast<unsigned>(d.day % 100), static_cast<unsigned>(d.year % 100));
  return std::string(text, 9);
}

// The file as radwrite's stamp leaves it: only bytes 5 to 13 and 16 to 18
// differ from `before`, the date is one the run saw, and byte 17 is '.'.
bool stamped(const Scenario& s, const std::string& before, const std::string& after,
             const std::string& version) {
  if (before.size() != PERSONALITY_SIZE || after.size() != PERSONALITY_SIZE) return false;
  for (size_t i = 0; i < after.size(); ++i) {
    bool stamp = (i >= 5 && i <= 13) || (i >= 16 && i <= 18);
    if (!stamp && after[i] != before[i]) return false;
  }
  // The date of the run's first day, or of the next one when it ran over
  // midnight (from 23:xx, or after the time was set back across it).
  const std::string date = after.substr(5, 9);
  bool shaped = date.size() == 9 && date[2] == '/' && date[5] == '/' && date[8] == '\0';
  const bool may_meet_midnight = s.date.hour == 23 || s.pc.clock == ClockStep::back;
  if (date != date_text(s.date) && !(may_meet_midnight && shaped)) return false;
  if (after[17] != '.') return false;
  return version.empty() || after.substr(16, 3) == version;
}

__attribute__((format(printf, 1, 2))) std::string format_text(const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

const char* save_fault_name(SaveFault f) {
  switch (f) {
    case SaveFault::none: return "none";
    case SaveFault::disk_full: return "disk-full";
    case SaveFault::fsync_fails: return "fsync-fails";
    case SaveFault::rename_fails: return "rename-fails";
    case SaveFault::read_only_directory: return "read-only-dir";
  }
  return "?";
}

}  // namespace

Scenario draw_scenario(uint64_t seed) {
  Draw d(seed);
  Scenario s;
  s.seed = seed;
  s.write = d.percent(55);
  s.terminal = d.percent(30);
  RandomPersonalities random(static_cast<uint32_t>(d.next()));
  s.personality = valid_personality(random, d.percent(50));
  s.file_exists = s.write ? d.percent(96) : d.percent(50);
  if (s.write) {
    switch (d.below(3)) {
      case 0: s.memory.fill(0); break;
      case 1: s.memory = image_of(s.personality); break;  // already programmed
      default: s.memory = image_of(valid_personality(random, false)); break;
    }
  } else {
    s.memory = image_of(valid_personality(random, false));
    static const char* const LINES[] = {"y\n", "n\n", "", "x\ny\n", "maybe\nn\n", "Y\n"};
    static const char* const KEYS[] = {"y", "n", "", "xy", "\rN", "Y"};
    uint32_t k = d.below(6);
    s.answer = s.terminal ? KEYS[k] : LINES[k];
  }
  static const char VERSION_CHARS[] = "0123456789ABCZ";
  s.version[0] = VERSION_CHARS[d.below(sizeof VERSION_CHARS - 1)];
  s.version[1] = VERSION_CHARS[d.below(sizeof VERSION_CHARS - 1)];
  s.date = {static_cast<uint16_t>(d.range(1990, 2035)), static_cast<uint8_t>(d.range(1, 12)),
            static_cast<uint8_t>(d.range(1, 28)), static_cast<uint8_t>(d.below(24)),
            static_cast<uint8_t>(d.below(60)), static_cast<uint8_t>(d.below(60)), 0};
  if (d.percent(10)) {
    // Close to midnight: the tick count starts again from 0 during the run.
    s.date.hour = 23;
    s.date.minute = 59;
    s.date.second = static_cast<uint8_t>(d.range(30, 59));
  }

  const uint32_t pc_chars = s.write ? 1170 : 12;
  const uint32_t radio_chars = 1030;
  const uint32_t deliveries = s.write ? 2210 : 1050;
  uint32_t faults = 0;
  switch (d.below(20)) {
    case 0:
    case 1:
    case 2: faults = 0; break;
    case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: faults = 1; break;
    case 12: case 13: case 14: case 15: case 16: faults = 2; break;
    default: faults = 3; break;
  }
  constexpr uint32_t KINDS = 21;
  bool used[KINDS] = {};
  for (uint32_t n = 0; n < faults; ++n) {
    uint32_t kind = d.below(KINDS);
    if (used[kind]) continue;
    used[kind] = true;
    RadioFaults& r = s.radio;
    LineFaults& l = s.line;
    switch (kind) {
      case 0: r.silent = true; break;
      case 1: r.answer_prog = d.range(1, 14); break;
      case 2: r.echo = true; break;
      case 3: r.short_ident = true; break;
      case 4: r.no_ident = true; break;
      case 5: r.trailing_byte = true; break;
      case 6: r.drop_write = d.range(1, 1152); break;
      case 7: r.stop_read = d.range(1, 1025); break;
      case 8: r.flip_read = d.range(1, 1025); break;
      case 9: r.lowercase = true; break;
      case 10: r.no_final = true; break;
      case 11: r.stall = d.range(1, 1025); break;
      case 12: r.hangup = d.range(1, pc_chars); break;
      case 13: r.bad_checksum = true; break;
      case 14: {
        l.noise.to_pc = d.percent(50);
        l.noise.at = d.range(1, l.noise.to_pc ? radio_chars : pc_chars);
        l.noise.length = static_cast<uint8_t>(d.range(1, 4));
        for (uint8_t& p : l.noise.pattern) p = static_cast<uint8_t>(d.range(1, 255));
        break;
      }
      case 15:
        l.lose.to_pc = d.percent(50);
        l.lose.at = d.range(1, l.lose.to_pc ? radio_chars : pc_chars);
        break;
      case 16:
        l.duplicate.to_pc = d.percent(50);
        l.duplicate.at = d.range(1, l.duplicate.to_pc ? radio_chars : pc_chars);
        break;
      case 17: {
        // Just under or just over the time-out of the wait the character ends. The
        // time of day steps once a tick, so a time-out of n cs lasts more than
        // k - 1 and at most k ticks (k = pc_ticks_for_centiseconds(n)).
        static const LinePhase PHASES[] = {LinePhase::handshake, LinePhase::ident, LinePhase::read};
        static const int TIMEOUTS[] = {40, 200, 20};
        static const uint32_t LAST[] = {1, 4, 1025};
        uint32_t p = d.below(3);
        l.stall.phase = PHASES[p];
        l.stall.at = d.range(1, LAST[p]);
        l.stall.over = d.percent(50);
        const LineTime ticks = pc_ticks_for_centiseconds(TIMEOUTS[p]);
        l.stall.gap_ns = l.stall.over ? ticks * TICK + 3 * MS : (ticks - 1) * TICK - 3 * MS;
        break;
      }
      case 18: l.pull_at = d.range(1, deliveries); break;
      case 19:
        if (d.percent(30)) {
          l.held = true;
        } else {
          static const int SIGNALS[] = {1, 2, 15};
          l.stop_at = d.range(1, deliveries);
          l.stop_signal = SIGNALS[d.below(3)];
        }
        break;
      default:
        s.save = static_cast<SaveFault>(d.range(1, 4));
        s.save_partial = d.below(PERSONALITY_SIZE);
        break;
    }
  }
  // The radio options, drawn last so that the draws above stay those of a seed.
  if (s.write) {
    const uint32_t way = d.below(8);  // 0 to 3 a write, 4 and 5 with a backup, 6 and 7 a restore
    s.backup = way == 4 || way == 5 || way == 7;
    s.restore = way >= 6;
    if (s.restore) {
      std::string image = bytes_of(image_of(s.personality));
      switch (d.below(4)) {
        case 0: image = bytes_of(s.memory); break;  // what the radio already holds
        case 1: break;
        case 2: image = with_own_bytes(image); break;
        default:
          image = with_own_bytes(image);
          image[IMAGE_CRC] = static_cast<char>(image[IMAGE_CRC] ^ (1 << d.below(8)));
          s.force = d.percent(50);
          break;
      }
      memcpy(s.restore_image.data(), image.data(), s.restore_image.size());
    }
  } else {
    s.save_image = d.percent(40);
  }
  // The PC's UART, and the FIFO setting a previous program left on a 16550A.
  static const UartType TYPES[] = {UartType::u8250, UartType::u16450, UartType::u16550a,
                                   UartType::u16550a};
  s.uart_type = TYPES[d.below(4)];
  if (s.uart_type == UartType::u16550a && d.percent(50)) {
    static const uint8_t LEFT[] = {0x01, 0x41, 0x81, 0xC1, 0xC7};
    s.fifo_left = LEFT[d.below(5)];
  }
  // The stops as they come at the bench, drawn after the rest: Ctrl-\ as well as
  // the others, a second stop signal some characters after the first, an adapter
  // that reports itself gone, and a stop during the radio's image followed at
  // once by a second run on the same radio.
  LineFaults& l = s.line;
  if (l.stop_at != 0) {
    if (d.percent(25)) l.stop_signal = 3;
    if (d.percent(40)) l.hurry_at = l.stop_at + d.range(0, 400);
  }
  if (d.percent(5)) l.gone_at = d.range(1, deliveries);
  if (!s.write && d.percent(5)) {
    s.retry = true;
    s.radio = RadioFaults{};
    l = LineFaults{};
    s.pc = PcFaults{};
    s.radio_divisor = 96;
    s.radio_switch_after = 0;
    s.stall_in_band = false;
    s.save = SaveFault::none;
    s.file_exists = false;
    s.save_image = false;
    // PROG and 'H', "G2" and its four, "G7": the image's characters come after.
    l.stop_at = d.range(14, 1036);
    static const int SIGNALS[] = {1, 2, 3, 15};
    l.stop_signal = SIGNALS[d.below(4)];
  }
  // What the PC and the bench bring, drawn after all the rest so that the
  // scenarios above stay those of their seeds: one in three runs gets one.
  if (!s.retry && d.percent(35)) {
    const uint32_t kind = d.below(14);
    switch (kind) {
      case 0:
      case 1:
        // The TIME command or a clock-sync resident, at some point of the run.
        s.pc.clock = kind == 0 ? ClockStep::back : ClockStep::forward;
        s.pc.clock_at = static_cast<LineTime>(d.below(s.write ? 30000 : 12000)) * MS;
        s.pc.clock_ticks = d.percent(50) ? 65543 : d.range(19, 3 * 65543);
        break;
      case 2:
        // Another program takes the midnight flag: DOS keeps yesterday's date.
        s.pc.clock = ClockStep::midnight_flag;
        s.date.hour = 23;
        s.date.minute = 59;
        s.date.second = static_cast<uint8_t>(d.range(0, 59));
        break;
      case 3:
        // A disk call or a resident program holds the interrupts off once.
        s.pc.hold_at = static_cast<LineTime>(d.below(s.write ? 30000 : 12000)) * MS;
        s.pc.hold_length = static_cast<LineTime>(d.range(1000, 40000)) * 1000;
        break;
      case 4:
        // INT 8's own work and the INT 1Ch hooks after every tick.
        s.pc.tick_work = static_cast<LineTime>(d.range(50, 3000)) * 1000;
        break;
      case 5:
        for (uint64_t& step : s.pc.irq_steps) step = d.range(1, 200000);
        break;
      case 6:
        l.bits.kind = BitFault::flip;
        l.bits.at = d.range(1, radio_chars);
        l.bits.bit = static_cast<uint8_t>(d.below(8));
        break;
      case 7:
        // In the middle of a marked reply: the identification's or the image's.
        l.bits.kind = BitFault::bit7;
        l.bits.at = d.percent(20) ? d.range(2, 5) : d.range(6, radio_chars);
        break;
      case 8:
        l.bits.kind = BitFault::framing;
        l.bits.at = d.range(1, radio_chars);
        break;
      case 9:
        l.bits.kind = BitFault::brk;
        l.bits.at = d.range(1, radio_chars);
        break;
      case 10:
        // On an idle line: before the 'H', the identification or an image (the
        // characters of a reply follow one another with no idle line between).
        static const uint32_t AFTER_IDLE[] = {1, 2, 6, 1031};
        l.bits.kind = BitFault::glitch;
        l.bits.at = AFTER_IDLE[d.below(4)];
        l.bits.glitch_divisor = static_cast<uint16_t>(d.range(1, 8));
        break;
      case 11:
        // The radio's change to 1200 bit/s moved against the PC's: its first
        // command at the new speed meets a radio still at the old one.
        s.radio_switch_after = static_cast<LineTime>(d.range(5, 80)) * MS;
        break;
      case 12: {
        // A stall inside the band where the phase of the tick decides.
        static const LinePhase PHASES[] = {LinePhase::handshake, LinePhase::ident, LinePhase::read};
        static const int TIMEOUTS[] = {40, 200, 20};
        static const uint32_t LAST[] = {1, 4, 1025};
        uint32_t p = d.below(3);
        l.stall.phase = PHASES[p];
        l.stall.at = d.range(1, LAST[p]);
        const LineTime ticks = pc_ticks_for_centiseconds(TIMEOUTS[p]);
        l.stall.gap_ns = (ticks - 1) * TICK + static_cast<LineTime>(d.below(static_cast<uint32_t>(TICK / 1000))) * 1000;
        l.stall.over = true;  // it may be: the checks take it as over
        s.stall_in_band = true;
        break;
      }
      default:
        s.radio_divisor = static_cast<uint16_t>(d.range(98, 99));
        break;
    }
  }
  // Files named twice and files changed under the run, drawn after all the
  // rest so that the scenarios above stay those of their seeds.
  if (!s.retry && d.percent(8)) {
    if (s.write && !s.restore && s.file_exists && d.percent(50)) {
      s.changed_at_step = d.range(1, 16000);
      RandomPersonalities other(static_cast<uint32_t>(s.seed * 11 + 3));
      s.changed_to = other.make(true);
    } else {
      s.output_names_input = true;
    }
  }
  // A write with a backup is registered at times, with a fault of its register
  // (drawn after everything else, so that the draws above stay those of a seed).
  if (s.backup && d.percent(50)) s.reg = static_cast<RegisterFault>(d.range(1, 4));
  // A host device that dropped what a flooding peer sent beyond a few KiB
  // (drawn last, so that the draws above stay those of a seed).
  if (!s.retry && d.percent(3)) s.line.host_dropped = d.range(1, 100000000);
  // A disk that fills under a registered write's register (drawn last too):
  // with nothing left, with less than a WAL frame left, or with room for a
  // few records; the spool beside it on the same disk, on one of its own with
  // a little room, or with room enough.
  if (s.backup && s.reg == RegisterFault::unregistered && d.percent(30)) {
    s.reg = RegisterFault::disk_full;
    s.disk.at = static_cast<DiskFills>(d.below(3));
    static const uint32_t MOST[] = {1, 4200, 160000};
    s.disk.room = d.below(MOST[d.below(3)]);
    s.disk.spool = static_cast<SpoolRoom>(d.below(3));
    if (s.disk.spool == SpoolRoom::own_disk) s.disk.spool_room = d.below(7000);
    s.disk.full_at_next_open = d.percent(30);
    s.disk.made_by_the_run = d.percent(25);
  }
  // A read is registered at times too, with a fault of its register (drawn
  // last, so that the draws above stay those of a seed). The second read of a
  // stop-then-read is a plain one.
  if (!s.write && !s.retry && d.percent(40)) s.reg = static_cast<RegisterFault>(d.range(1, 4));
  return s;
}

std::string describe(const Scenario& s) {
  std::string out = format_text("%s%s band %u / %u ch, version %c%c, %s",
                                s.write ? "radwrite" : "radread", s.terminal ? " (screen)" : "",
                                s.personality.band(), channel_count(s.personality.channel_count_code()),
                                s.version[0], s.version[1], s.file_exists ? "file exists" : "no file");
  auto add = [&](const std::string& part) { out += part; };
  if (s.output_names_input) add(s.write ? ", --backup names the file" : ", --save-image names the file");
  if (s.changed_at_step != 0) add(format_text(", file changed@%llu", static_cast<unsigned long long>(s.changed_at_step)));
  if (s.line.host_dropped != 0) add(format_text(", host dropped %u", s.line.host_dropped));
  if (s.backup) add(", --backup");
  static const char* const REGISTER[] = {"", ", --unit", ", --unit (register cannot be opened)",
                                         ", --unit (register locked from the first G1)",
                                         ", --unit (killed before the end's record)", ", --unit"};
  add(REGISTER[static_cast<int>(s.reg)]);
  if (s.reg == RegisterFault::disk_full) {
    static const char* const AT[] = {"before the link", "during the backup", "during the write"};
    add(format_text(" (disk full %s, %u bytes free; ", AT[static_cast<int>(s.disk.at)], s.disk.room));
    if (s.disk.spool == SpoolRoom::room) add("the spool has room");
    if (s.disk.spool == SpoolRoom::same_disk) add("the spool on the same disk");
    if (s.disk.spool == SpoolRoom::own_disk) add(format_text("the spool's disk has %u bytes free", s.disk.spool_room));
    if (s.disk.made_by_the_run) add("; made by the run");
    add(s.disk.full_at_next_open ? "; still full at the next open)" : ")");
  }
  if (s.restore) {
    add(image_checksum_ok(s.restore_image.data()) ? ", --restore" : ", --restore of a wrong checksum");
    if (s.restore_image == s.memory) add(" (what the radio holds)");
  }
  if (s.force) add(", --force");
  if (s.uart_type != UartType::u16550a) add(std::string(", ") + uart_type_name(s.uart_type));
  if (s.fifo_left) add(format_text(", FIFO left on (FCR %02X)", s.fifo_left));
  if (s.save_image) add(", --save-image");
  if (!s.write && s.file_exists) {
    std::string a;
    for (char c : s.answer) a += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    add(format_text(", answer \"%s\"", a.c_str()));
  }
  const RadioFaults& r = s.radio;
  if (r.silent) add(format_text(", silent"));
  if (r.answer_prog) add(format_text(", answer-prog=%u", r.answer_prog));
  if (r.echo) add(format_text(", echo"));
  if (r.short_ident) add(format_text(", short-ident"));
  if (r.no_ident) add(format_text(", no-ident"));
  if (r.trailing_byte) add(format_text(", trailing-byte"));
  if (r.drop_write) add(format_text(", drop-write=%u", r.drop_write));
  if (r.stop_read) add(format_text(", stop-read=%u", r.stop_read));
  if (r.flip_read) add(format_text(", flip-read=%u", r.flip_read));
  if (r.lowercase) add(format_text(", lowercase"));
  if (r.no_final) add(format_text(", no-final"));
  if (r.stall) add(format_text(", stall=%u", r.stall));
  if (r.hangup) add(format_text(", hangup=%u", r.hangup));
  if (r.bad_checksum) add(format_text(", bad-checksum"));
  const LineFaults& l = s.line;
  if (l.noise.at) add(format_text(", noise %s@%u x%u", l.noise.to_pc ? "radio>pc" : "pc>radio", l.noise.at, l.noise.length));
  if (l.lose.at) add(format_text(", lost %s@%u", l.lose.to_pc ? "radio>pc" : "pc>radio", l.lose.at));
  if (l.duplicate.at) add(format_text(", dup %s@%u", l.duplicate.to_pc ? "radio>pc" : "pc>radio", l.duplicate.at));
  if (l.stall.at) {
    add(format_text(", stall-%s %s#%u %.1f ms", l.stall.over ? "over" : "under", line_phase_name(l.stall.phase),
        l.stall.at, static_cast<double>(l.stall.gap_ns) / MS));
  }
  if (l.pull_at) add(format_text(", cable pulled@%u", l.pull_at));
  if (l.held) add(format_text(", port held"));
  if (l.stop_at) add(format_text(", signal %d@%u", l.stop_signal, l.stop_at));
  if (l.hurry_at) add(format_text(", second signal@%u", l.hurry_at));
  if (l.gone_at) add(format_text(", device gone@%u", l.gone_at));
  static const char* const CLOCK[] = {"", "back", "forward", "midnight flag taken"};
  if (s.pc.clock == ClockStep::midnight_flag) add(", clock: midnight flag taken");
  if (s.pc.clock == ClockStep::back || s.pc.clock == ClockStep::forward) {
    add(format_text(", clock set %s %u ticks at %.3f s", CLOCK[static_cast<int>(s.pc.clock)], s.pc.clock_ticks,
                    static_cast<double>(s.pc.clock_at) / 1e9));
  }
  if (s.pc.hold_length) {
    add(format_text(", interrupts held off %.1f ms at %.3f s", static_cast<double>(s.pc.hold_length) / MS,
                    static_cast<double>(s.pc.hold_at) / 1e9));
  }
  if (s.pc.tick_work) add(format_text(", %.2f ms held off each tick", static_cast<double>(s.pc.tick_work) / MS));
  if (s.pc.irq_steps[0]) {
    add(format_text(", IRQ4 at steps %llu %llu %llu", static_cast<unsigned long long>(s.pc.irq_steps[0]),
                    static_cast<unsigned long long>(s.pc.irq_steps[1]),
                    static_cast<unsigned long long>(s.pc.irq_steps[2])));
  }
  static const char* const BITS[] = {"", "bit flip", "bit 7 set", "framing error", "break", "glitch before"};
  if (l.bits.kind != BitFault::none) add(format_text(", %s radio#%u", BITS[static_cast<int>(l.bits.kind)], l.bits.at));
  if (s.radio_switch_after) add(format_text(", radio at 1200 %.0f ms after its H", static_cast<double>(s.radio_switch_after) / MS));
  if (s.stall_in_band) add(" (in the tick band)");
  if (s.radio_divisor != 96) add(format_text(", radio clock divisor %u", s.radio_divisor));
  if (s.retry) add(", then radread again at once");
  if (s.save != SaveFault::none) add(format_text(", save %s", save_fault_name(s.save)));
  return out;
}

LineTime run_bound_ns(const Scenario& s) {
  const LineTime c300 = line_character_time(LINE_300_8N1);
  const LineTime c1200 = line_character_time(LINE_1200_8N1);
  // A wait of n centiseconds ends at the k-th timer tick after it began.
  auto wait = [](int n) { return pc_ticks_for_centiseconds(n) * TICK; };
  LineTime handshake = 12 * (4 * c300 + wait(40));
  LineTime ident = 2 * c1200 + 4 * wait(200);
  LineTime read = 2 * c1200 + 1025 * wait(20);
  // "G9" and its leaving the UART; the wait for a quiet line after it (at most as
  // long as a whole image, and one wait for a quiet line more), then "G9" again.
  LineTime end = 2 * c1200 + 2 * c1200 + wait(1000) + wait(11) + 2 * c1200 + 2 * c1200;
  LineTime total = handshake + ident + read + end;
  // A step of the clock lengthens the wait it falls in by a tick at most; a
  // radio whose clock is slow sends its characters that much longer.
  if (s.pc.clock != ClockStep::none) total += 2 * TICK;
  if (s.radio_divisor != 96) total += 1025 * c1200 * (s.radio_divisor - 96) / 96 + 20 * MS;
  if (s.write) {
    LineTime lines = 16 * (72 * c1200 + wait(2));
    total += lines + 22 * TICK + 41 * TICK;  // the one- and two-second pauses
    // The backup's read, the pause before it and the one after a wrong checksum.
    if (s.backup) total += read + 2 * 22 * TICK;
  } else {
    total += 22 * TICK;
  }
  // Time the PC spends elsewhere with interrupts off is time the run does not have.
  total += s.pc.hold_length;
  if (s.pc.tick_work > 0) total += total / TICK * s.pc.tick_work + s.pc.tick_work;
  if (s.radio_switch_after > 0) total += s.radio_switch_after;
  return total;
}

namespace {

// The register of a registered scenario, in its scratch directory; writers
// wait 20 ms for another (the locked register fails at once, as it would
// after the busy time-out).
RegisterPlace scenario_register(const Scenario& s, const std::string& dir) {
  RegisterPlace place = register_place(("sqlite:" + dir + (s.reg == RegisterFault::cannot_open
                                                              ? "/no-such-folder/register.db"
                                                              : "/register.db"))
                                           .c_str());
  place.busy_timeout_ms = 20;
  if (s.reg == RegisterFault::disk_full) {
    place.sqlite_vfs = FullDisk::get().vfs_name();
    place.spool_disk = &FullDisk::get();
  }
  return place;
}

// The register's faults between the run and its RegisteredRun.
class RegisterFaults final : public RunObserver {
 public:
  RegisterFaults(RegisteredRun& run, const Scenario& s, std::string path, Observed& o)
      : run_(run), fault_(s.reg), disk_(s.disk), write_(s.write), path_(std::move(path)), o_(o) {}
  ~RegisterFaults() { release(); }
  RegisterFaults(const RegisterFaults&) = delete;
  RegisterFaults& operator=(const RegisterFaults&) = delete;
  int link_begins(int port) override {
    fill_at(DiskFills::before_link);
    const int go = run_.link_begins(port);
    o_.register_refused = go == 0;
    o_.database_full_before_link = FullDisk::get().database_met_full();
    fill_at(DiskFills::backup);
    return go;
  }
  void radio_image_read(const uint8_t* image) override {
    // A read's register is taken from its image on: its end goes to the spool.
    if (!write_) lock();
    run_.radio_image_read(image);
  }
  void writing(const uint8_t* image) override {
    lock();
    run_.writing(image);
    fill_at(DiskFills::write);
  }
  void verified() override { run_.verified(); }
  // Killed: the end is never recorded.
  void ended(int status) override {
    if (fault_ != RegisterFault::killed) run_.ended(status);
    // What the run's records met (the close that follows may meet the full
    // disk too, with nothing left to record).
    o_.database_met_full = FullDisk::get().database_met_full();
    o_.spool_met_full = FullDisk::get().spool_met_full();
  }
  void release() {
    if (db_ != nullptr) sqlite3_close(db_);  // its transaction rolls back
    db_ = nullptr;
  }

 private:
  // RegisterFault::locked: another program takes the register for writing and
  // keeps it.
  void lock() {
    if (fault_ != RegisterFault::locked || db_ != nullptr) return;
    if (sqlite3_open(path_.c_str(), &db_) == SQLITE_OK &&
        sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK) {
      o_.register_locked = true;
    }
  }
  // The disk fills from this point of the run on.
  void fill_at(DiskFills at) {
    if (fault_ != RegisterFault::disk_full || disk_.at != at) return;
    FullDisk::get().set_free(disk_.room, disk_.spool == SpoolRoom::same_disk,
                             disk_.spool == SpoolRoom::own_disk ? disk_.spool_room : FullDisk::ROOMY);
  }

  RegisteredRun& run_;
  RegisterFault fault_;
  RegisterDisk disk_;
  bool write_;
  std::string path_;
  Observed& o_;
  sqlite3* db_ = nullptr;
};

// radwrite or radread with `args` and --unit, told to its RegisteredRun through
// the faults.
int run_registered(const Scenario& s, const std::string& dir, std::vector<std::string> args,
                   FileSystem& fs, CursesKit* kit, Observed& o) {
  args.insert(args.begin() + 1, {"--unit", UNIT_TAG});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  uint8_t count = 0;
  const OptionSpec* table = s.write ? radwrite_options(&count) : radread_options(&count);
  const RegisterOptions options =
      take_register_options(static_cast<int>(argv.size()), argv.data(), table, count);
  const RegisterPlace place = scenario_register(s, dir);
  RegisteredRun run(fs, s.write ? "radwrite" : "radread", options, "", place);
  RegisterFaults faults(run, s, place.path, o);
  std::vector<char*> rest;
  std::vector<std::string> kept = options.rest;
  for (std::string& a : kept) rest.push_back(a.data());
  rest.push_back(nullptr);
  const auto routine = s.write ? radwrite_observed_main : radread_observed_main;
  const int status = routine(static_cast<int>(kept.size()), rest.data(), fs, kit, &faults);
  faults.release();
  return status;
}

void read_register(const Scenario& s, const std::string& dir, Observed& o) {
  FullDisk& disk = FullDisk::get();
  if (s.reg == RegisterFault::disk_full && s.disk.full_at_next_open) {
    // The next open on a disk still full: it may fail, and must keep the spool.
    disk.set_free(0, true, 0);
    try {
      open_register(scenario_register(s, dir));
    } catch (const std::exception& e) {
      o.full_open_error = e.what();
    }
  }
  disk.make_room();
  try {
    OpenReport report;
    std::unique_ptr<Register> reg = open_register(scenario_register(s, dir), &report);
    o.delivered = report.delivered;
    // The next open after a kill finds the program gone (here it is this one).
    // (A run whose record was lost to a full disk is gone too.)
    if (s.reg == RegisterFault::killed || s.reg == RegisterFault::disk_full) {
      mark_gone_runs(*reg, scenario_register(s, dir).spool(), [](const std::string&) { return true; }, utc_now());
    }
    if (std::optional<RegisteredUnit> unit = reg->find_unit(UNIT_TAG)) o.events = reg->history(unit->id);
    for (UnitEvent& e : o.events) {
      // The images by their bytes, for the checks.
      if (!e.image_after.empty()) {
        std::optional<StoredImage> image = reg->image(e.image_after);
        e.image_after = image ? std::string(image->bytes.begin(), image->bytes.end()) : "missing";
      }
    }
    if (spool_count(scenario_register(s, dir).spool()) != 0) o.register_error = "the spool was not delivered";
  } catch (const std::exception& e) {
    o.register_error = e.what();
  }
}

}  // namespace

Observed run_scenario(const Scenario& s, const std::string& scratch_root) {
  Observed o;
  std::string pattern = scratch_root + "/campaign-XXXXXX";
  const std::string dir = mkdtemp(pattern.data());
  const std::string name = dir + "/" + (s.restore ? RESTORE_NAME : PERSONALITY_NAME);
  const std::string backup = dir + "/" + BACKUP_NAME;
  std::string setup(97, '\0');
  setup[10] = 1;  // COM1
  write_file(dir + "/" + SETUP_NAME, setup);
  Personality old_file = s.personality;
  if (!s.write) {
    // The file radread may replace: some other personality.
    RandomPersonalities random(static_cast<uint32_t>(s.seed * 7 + 1));
    old_file = random.make(true);
  }
  const std::string contents = s.restore ? bytes_of(s.restore_image) : bytes_of(old_file);
  if (s.file_exists) write_file(name, contents);
  o.file_before = s.file_exists ? contents : "";

  // A register on a disk that fills is in use before the run, or made by it.
  FullDisk::get().make_room();
  if (s.reg == RegisterFault::disk_full && !s.disk.made_by_the_run) open_register(scenario_register(s, dir));

  FaultyFileSystem fs(s.terminal ? "" : s.answer);
  set_save_fault(fs, s.save, s.save_partial);
  fs.program = dir + (s.write ? "/radwrite" : "/radread");
  takeover_request_stop(0);
  clear_receive_rings();

  RadioOptions options;
  options.version[0] = s.version[0];
  options.version[1] = s.version[1];
  options.faults = s.radio;
  options.clock_divisor = s.radio_divisor;
  options.switch_after_ns = s.radio_switch_after;
  RadioPeer radio(options, fs, nullptr);
  radio.open();
  radio.model().memory() = s.memory;
  LineFaults faults = s.line;
  faults.watchdog_ns = 2 * run_bound_ns(s);
  FaultLine line(radio, faults);
  uint32_t uart_overruns = 0;
  {
    VirtualPc pc(ClockMode::virtual_);
    pc.clock().set_date_time(s.date);
    line.set_clock(pc.clock());
    ScopedVirtualPc installed(pc);
    pc.attach_line(0, line, "COM1");
    pc.detach(1);
    radio.connect(line);
    pc.uart(0).type = s.uart_type;
    if (s.fifo_left) pc.out(0x3FA, s.fifo_left);
    const InterruptHandler vector_before = pc.get_vector(0x0C);
    const uint8_t mask_before = pc.in(0x21);
    HeadlessKit kit;
    kit.fill_display_with_pattern();
    const HeadlessKit::Display found = kit.display;
    for (char c : s.answer) kit.keys.push_back(static_cast<unsigned char>(c));
    const LineTime start = pc.clock().now();
    switch (s.pc.clock) {
      case ClockStep::none: break;
      case ClockStep::back:
        pc.clock().step_time(start + s.pc.clock_at,
                             static_cast<uint32_t>((pc.clock().ticks() + PC_TICKS_PER_DAY - s.pc.clock_ticks) % PC_TICKS_PER_DAY));
        break;
      case ClockStep::forward:
        pc.clock().step_time(start + s.pc.clock_at, (pc.clock().ticks() + s.pc.clock_ticks) % PC_TICKS_PER_DAY);
        break;
      case ClockStep::midnight_flag: pc.clock().take_midnight_flag(start); break;
    }
    if (s.pc.hold_length > 0) pc.hold_interrupts(start + s.pc.hold_at, s.pc.hold_length);
    pc.hold_after_each_tick(s.pc.tick_work);
    const uint64_t first_step = pc.main_steps();
    for (uint64_t step : s.pc.irq_steps) {
      if (step == 0) continue;
      pc.at_step(first_step + step, [&pc, &o] {
        pc.inject_request(4);
        ++o.irqs_injected;
      });
    }
    if (s.changed_at_step != 0) {
      pc.at_step(first_step + s.changed_at_step, [&s, &o, &name] {
        write_file(name, bytes_of(s.changed_to));
        o.changed = true;
      });
    }
    std::vector<std::string> args = {fs.program};
    if (s.output_names_input) {
      // The file itself under another spelling of its name.
      args.push_back(s.write ? "--backup" : "--save-image");
      args.push_back(name.substr(0, name.rfind('/')) + "/." + name.substr(name.rfind('/')));
    } else if (s.backup || s.save_image) {
      args.push_back(s.write ? "--backup" : "--save-image");
      args.push_back(backup);
    }
    if (s.restore) args.push_back("--restore");
    args.push_back(name);
    if (s.force) args.push_back("--force");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    CursesKit* k = s.terminal ? &kit : nullptr;
    const int argc = static_cast<int>(args.size());
    if (s.reg != RegisterFault::unregistered) {
      o.status = run_registered(s, dir, args, fs, k, o);
    } else {
      o.status = s.write ? radwrite_main(argc, argv.data(), fs, k) : radread_main(argc, argv.data(), fs, k);
    }
    o.duration_ns = pc.clock().now() - start;
    const LineTime to_midnight = static_cast<LineTime>(60 - s.date.second) * 1000000000;
    o.clock_stepped = s.pc.clock == ClockStep::midnight_flag ? o.duration_ns > to_midnight
                                                            : s.pc.clock != ClockStep::none && s.pc.clock_at < o.duration_ns;
    o.held_off = (s.pc.hold_length > 0 && s.pc.hold_at < o.duration_ns) || s.pc.tick_work > 0;
    if (s.retry) {
      // The next run, started at once on the same radio and line: a new process.
      const size_t messages_before = fs.err().size();
      takeover_request_stop(0);
      clear_receive_rings();
      std::string again_name = dir + "/" + RETRY_NAME;
      std::vector<char*> again = {fs.program.data(), again_name.data(), nullptr};
      o.retry_status = radread_main(2, again.data(), fs, k);
      o.retry_messages = fs.err().substr(messages_before);
      if (std::filesystem::exists(again_name)) {
        o.retry_file = read_file(again_name);
        std::filesystem::remove(again_name);
      }
    }
    o.vector_back = pc.get_vector(0x0C) == vector_before;
    o.mask_back = (pc.in(0x21) & 0x10) == (mask_before & 0x10);
    o.fifo_back = pc.uart(0).fifo_on() == (s.fifo_left != 0);
    uart_overruns = pc.uart(0).overruns;
    if (s.terminal) {
      long opened = std::count(kit.events.begin(), kit.events.end(), "initialise");
      long closed = std::count(kit.events.begin(), kit.events.end(), "terminate");
      o.screen_back = opened == closed && kit.display == found && kit.live_windows() == 0;
    }
  }
  o.line = line.record();
  o.line.uart_overruns = uart_overruns;
  o.memory_after = radio.model().memory();
  o.file_exists_after = std::filesystem::exists(name);
  o.file_after = o.file_exists_after ? read_file(name) : "";
  o.backup_exists_after = std::filesystem::exists(backup);
  o.backup_after = o.backup_exists_after ? read_file(backup) : "";
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    o.entries.push_back(e.path().filename().string());
  }
  std::sort(o.entries.begin(), o.entries.end());
  // The run's own directory has a new name each time: messages name it as DIR.
  o.messages = fs.err();
  for (size_t at = o.messages.find(dir); at != std::string::npos; at = o.messages.find(dir, at)) {
    o.messages.replace(at, dir.size(), "DIR");
  }
  o.save_attempted = fs.replaces() > 0;
  if (s.reg != RegisterFault::unregistered && s.reg != RegisterFault::cannot_open) {
    read_register(s, dir, o);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  takeover_request_stop(0);
  return o;
}

std::vector<int> expected_statuses(const Scenario& s, const Observed& o) {
  const LineRecord& r = o.line;
  // Refused before anything is read or sent, a stop included.
  if (s.output_names_input) return {s.write ? RADWRITE_USAGE : RADREAD_USAGE};
  if (r.stop_fired) return {128 + s.line.stop_signal};
  if (s.write && !s.file_exists) return {RADWRITE_FAILED};
  if (s.restore && !s.force && image_checksum_ok(s.restore_image.data()) == 0) {
    return {RADWRITE_FAILED};
  }
  // radread asks before anything else: the answer no keeps the file.
  if (!s.write && s.file_exists && !answer_is_yes(s)) return {RADREAD_OK};
  // A register that cannot be opened (or written) refuses the run before the port.
  if (s.reg == RegisterFault::cannot_open) return {s.write ? RADWRITE_FAILED : RADREAD_NO_RADIO};
  if (s.reg == RegisterFault::disk_full && o.register_refused) return {RADWRITE_FAILED};
  if (s.line.held) return {s.write ? RADWRITE_FAILED : RADREAD_NO_RADIO};
  if (!handshook(r)) return {s.write ? RADWRITE_FAILED : RADREAD_NO_RADIO};
  // A device that went away ends the transfer there: radwrite gives 3 before
  // the first "G1" line, 4 after it (0 too once the verify's "G7" went out);
  // radread 3 before its "G7".
  if (const uint32_t gone = gone_point(s, r); gone != UINT32_MAX) {
    if (s.write) {
      const uint32_t g1 = command_at(r, '1', false);
      const uint32_t verify = command_at(r, '7', true);
      if (g1 == UINT32_MAX || gone + 1 < g1) return {RADWRITE_FAILED};
      if (gone <= g1 + 1) return {RADWRITE_FAILED, RADWRITE_VERIFY_FAILED};
      if (verify != UINT32_MAX && verify > g1 && gone > verify) return {RADWRITE_OK, RADWRITE_VERIFY_FAILED};
      return {RADWRITE_VERIFY_FAILED};
    }
    const uint32_t g7 = command_at(r, '7', false);
    if (g7 == UINT32_MAX || gone <= g7 + 1) return {RADREAD_NO_RADIO};
    return {RADREAD_OK, RADREAD_NO_RADIO, RADREAD_FAILED};
  }
  if (s.write) {
    // The first "G7" is the backup's when there is one: a fault on its reply
    // can fail the backup (nothing written) as well as the verify.
    const bool damage = read_reply_damage(s, r) || line_damage(s, r, first_read_fault_from(s, r));
    // Every save fault meets the backup's, the first save of the run.
    if (s.backup && s.save != SaveFault::none) return {RADWRITE_FAILED};
    // An identification reply cut short by a fault while a stall holds back its
    // last characters: they arrive, with the radio's answer behind them, after
    // the backup's "G7" has timed out.
    const bool held_ident = r.stall_fired && s.line.stall.phase == LinePhase::ident && !ident_clean(s, r);
    if (s.backup && (damage || held_ident)) return {RADWRITE_OK, RADWRITE_FAILED, RADWRITE_VERIFY_FAILED};
    if (o.memory_after != target_image(s)) return {RADWRITE_VERIFY_FAILED};
    if (damage) return {RADWRITE_OK, RADWRITE_VERIFY_FAILED};
    return {RADWRITE_OK};
  }
  // radread keeps whatever came after the identification in the ring, so a
  // fault on any of the radio's characters can shift the image.
  if (read_reply_damage(s, r) || s.radio.trailing_byte || line_damage(s, r, 0)) {
    return {RADREAD_OK, RADREAD_NO_RADIO, RADREAD_FAILED};
  }
  if (s.radio.bad_checksum) return {RADREAD_FAILED};
  if (s.save != SaveFault::none) return {RADREAD_FAILED};
  return {RADREAD_OK};
}

std::vector<std::string> faults_fired(const Scenario& s, const Observed& o) {
  const LineRecord& r = o.line;
  std::vector<std::string> kinds;
  const RadioFaults& f = s.radio;
  const bool prog = complete_progs(r) > 0;
  const bool g2 = r.phase_seen[static_cast<int>(LinePhase::ident)];
  const bool g7 = r.phase_seen[static_cast<int>(LinePhase::read)];
  if (s.uart_type != UartType::u16550a) kinds.push_back(std::string("uart-") + uart_type_name(s.uart_type));
  if (s.fifo_left && r.ever_claimed) kinds.push_back("fifo-left-on");
  if (s.line.host_dropped != 0 && r.ever_claimed) kinds.push_back("host-dropped");
  if (s.output_names_input) kinds.push_back("output-names-input");
  if (o.changed) kinds.push_back("file-changed-during-run");
  if (f.silent && prog) kinds.push_back("silent");
  if (f.answer_prog && prog) kinds.push_back("answer-prog");
  if (f.echo && !r.pc_sent.empty()) kinds.push_back("echo");
  if (f.short_ident && g2) kinds.push_back("short-ident");
  if (f.no_ident && g2) kinds.push_back("no-ident");
  if (f.trailing_byte && g2) kinds.push_back("trailing-byte");
  if (f.drop_write && r.phase_seen[static_cast<int>(LinePhase::write)] &&
      r.pc_sent.size() >= r.pc_at_phase[static_cast<int>(LinePhase::write)] + f.drop_write) {
    kinds.push_back("drop-write");
  }
  if (f.stop_read && g7) kinds.push_back("stop-read");
  if (f.flip_read && g7) kinds.push_back("flip-read");
  if (f.lowercase && g7) kinds.push_back("lowercase");
  if (f.no_final && g7) kinds.push_back("no-final");
  if (f.stall && g7) kinds.push_back("radio-stall-1s");
  if (radio_fault_fired_hangup(s, r)) kinds.push_back("hangup");
  if (f.bad_checksum && g7) kinds.push_back("bad-checksum");
  if (r.noise_fired) kinds.push_back(s.line.noise.to_pc ? "noise-to-pc" : "noise-to-radio");
  if (r.lose_fired) kinds.push_back(s.line.lose.to_pc ? "lost-to-pc" : "lost-to-radio");
  if (r.duplicate_fired) kinds.push_back(s.line.duplicate.to_pc ? "dup-to-pc" : "dup-to-radio");
  if (r.stall_fired) {
    kinds.push_back(std::string("stall-") + (s.stall_in_band ? "band-" : s.line.stall.over ? "over-" : "under-") +
                    line_phase_name(s.line.stall.phase));
  }
  if (r.pulled) kinds.push_back("cable-pulled");
  if (r.claim_refused) kinds.push_back("port-held");
  if (r.stop_fired) kinds.push_back("signal-" + std::to_string(s.line.stop_signal));
  if (r.hurry_fired) kinds.push_back("second-signal");
  if (r.gone) kinds.push_back("device-gone");
  if (s.retry && r.stop_fired) kinds.push_back("stop-then-retry");
  if (o.clock_stepped) {
    static const char* const CLOCK[] = {"", "clock-set-back", "clock-set-forward", "midnight-flag-taken"};
    kinds.push_back(CLOCK[static_cast<int>(s.pc.clock)]);
  }
  if (o.held_off) kinds.push_back(s.pc.tick_work > 0 ? "tick-work" : "held-off");
  if (r.uart_overruns > 0) kinds.push_back("characters-lost");
  if (o.irqs_injected > 0) kinds.push_back("irq-at-step");
  if (r.bits_fired) {
    static const char* const BITS[] = {"", "bit-flip", "bit7-in-reply", "framing-error", "break", "idle-glitch"};
    kinds.push_back(BITS[static_cast<int>(s.line.bits.kind)]);
  }
  if (s.radio_switch_after > 0 && handshook(r)) kinds.push_back("radio-switch-late");
  if (s.radio_divisor != 96 && !r.pc_sent.empty()) kinds.push_back("radio-clock-" + std::to_string(s.radio_divisor));
  if (s.save != SaveFault::none && o.save_attempted) kinds.push_back(save_fault_name(s.save));
  if (s.write && !s.file_exists) kinds.push_back("missing-file");
  // The radio options drawn, counted beside the faults.
  if (s.backup) kinds.push_back("backup");
  static const char* const REGISTER[] = {"", "registered", "register-cannot-open", "register-locked",
                                         "register-killed", "register-disk-full"};
  if (s.reg != RegisterFault::unregistered) kinds.push_back(REGISTER[static_cast<int>(s.reg)]);
  // Which of the register's writes met the full disk.
  if (o.database_full_before_link) kinds.push_back("register-full-before-link");
  if (o.database_met_full && !o.database_full_before_link) kinds.push_back("register-full-during-link");
  if (o.spool_met_full) kinds.push_back("spool-full");
  if (!o.full_open_error.empty()) kinds.push_back("register-full-at-next-open");
  if (s.restore) {
    kinds.push_back(image_checksum_ok(s.restore_image.data()) ? "restore" : "restore-wrong-checksum");
  }
  if (s.force) kinds.push_back("force");
  if (s.save_image) kinds.push_back("save-image");
  if (!s.write && s.file_exists) kinds.push_back(answer_is_yes(s) ? "existing-file-yes" : "existing-file-no");
  return kinds;
}

namespace {

// The last line of the messages (the final line).
std::string final_line_of(const std::string& messages) {
  if (messages.size() < 2) return messages;
  return messages.substr(messages.rfind('\n', messages.size() - 2) + 1);
}

// The records of a registered read that reached the register: one read event,
// ended with the run's exit status (marked interrupted when the program was
// killed before its end was recorded), holding the image as read, which is
// the radio's unless a fault hit its reply (then it is kept as it came, a
// wrong checksum and all); a register locked from the image on took the end
// from the spool.
template <typename Fail>
void check_read_register(const Scenario& s, const Observed& o, Fail fail) {
  const LineRecord& r = o.line;
  if (o.events.size() > 1) return fail("more than the read's event");
  const UnitEvent& e = o.events[0];
  if (e.operation != "read") fail("the read's event is a " + e.operation);
  if (e.running || e.end_kind.empty()) fail("the read's event has no end");
  if (s.reg == RegisterFault::killed) {
    if (e.end_kind != "interrupted") fail("the killed run's event is not marked interrupted");
  } else {
    if (e.end_kind != "ended") fail("the run's event did not end");
    if (e.exit_status != o.status) {
      fail("the register records exit status " +
           (e.exit_status ? std::to_string(*e.exit_status) : std::string("none")) + ", the run ended with " +
           std::to_string(o.status));
    }
    if (o.status == RADREAD_OK && e.image_after.empty()) {
      fail("exit 0, but the register does not record the image read");
    }
  }
  // (radread keeps whatever came after the identification, so a byte after it
  // shifts the image: recorded as read, its checksum wrong.)
  const bool damage = read_reply_damage(s, r) || s.radio.trailing_byte || line_damage(s, r, 0);
  if (!e.image_after.empty() && !damage && e.image_after != bytes_of(o.memory_after)) {
    fail("the register records an image after the read that the radio does not hold");
  }
  if (s.reg == RegisterFault::locked && o.register_locked && o.delivered == 0) {
    fail("the register was locked, yet nothing came from the spool");
  }
}

// A registered run's promises: the register never costs a radio, and its
// record never disagrees with the radio's outcome; nothing recorded is lost.
template <typename Fail>
void check_register(const Scenario& s, const Observed& o, Fail fail) {
  const LineRecord& r = o.line;
  if (s.reg == RegisterFault::unregistered) return;
  if (s.reg == RegisterFault::cannot_open) {
    if (!r.pc_sent.empty() || o.memory_after != s.memory) {
      fail("the register could not be opened, yet the radio was reached");
    }
    return;
  }
  // A full disk: before the link it refuses the run, naming the register and
  // the reason; once the link has begun the event goes to the spool, or, when
  // the spool's disk is full too, the final line says it was not kept.
  const bool disk_full = s.reg == RegisterFault::disk_full;
  const std::string last_line = final_line_of(o.messages);
  const bool lost = disk_full && o.spool_met_full;
  if (disk_full) {
    if (o.register_refused && !o.database_full_before_link) {
      fail("the register refused the run, yet its disk had room");
    }
    if (!o.register_refused && o.database_full_before_link) {
      fail("the register's disk was full before the link, yet the run went on");
    }
    if (o.register_refused) {
      if (!r.pc_sent.empty() || o.memory_after != s.memory) {
        fail("the register could not be written, yet the radio was reached");
      }
      if (o.messages.find("database or disk is full") == std::string::npos ||
          o.messages.find("DIR/register.db") == std::string::npos) {
        fail("the refusal does not name the register and its full disk");
      }
      if (!o.register_error.empty()) {
        fail("the register after the run: " + o.register_error);
      } else if (!o.events.empty()) {
        fail("a refused run left an event in the register");
      }
    } else if (lost) {
      if (last_line.find("the register could not record the event") == std::string::npos) {
        fail("the spool's disk was full too, yet the final line does not say the event was not kept");
      }
    } else if (o.database_met_full) {
      if (last_line.find("the register was not written: the event waits in its spool") == std::string::npos) {
        fail("the register's disk filled during the link, yet the final line does not say the event waits in the spool");
      }
      if (o.delivered == 0) fail("the register's disk filled during the link, yet nothing came from the spool");
    } else if (last_line.find("the register") != std::string::npos) {
      fail("the register took every record, yet the final line says otherwise");
    }
    if (!o.full_open_error.empty() && o.full_open_error.find("database or disk is full") == std::string::npos) {
      fail("the open on a full disk failed for another reason: " + o.full_open_error);
    }
    if (o.register_refused) return;
  }
  if (!o.register_error.empty()) return fail("the register after the run: " + o.register_error);
  // A run refused before the port (no file, an image refused) records nothing.
  if (o.events.empty()) {
    if (!r.pc_sent.empty() && !lost) fail("the radio was reached but no event is in the register");
    return;
  }
  if (!s.write) return check_read_register(s, o, fail);
  if (o.events.size() > 2) return fail("more than the backup's and the write's event");
  if (o.events[0].operation != "backup") fail("the first event is not the backup");
  const bool second = o.events.size() == 2;
  if (wrote_to_radio(r) && !second && !lost) fail("the radio was written but no write event was recorded");
  if (second && o.events[1].operation != (s.restore ? "restore" : "write")) {
    fail("the second event is a " + o.events[1].operation);
  }
  for (const UnitEvent& e : o.events) {
    if (e.running || e.end_kind.empty()) fail("event " + std::to_string(e.number) + " has no end");
  }
  const UnitEvent& last = o.events.back();
  if (second && o.events[0].end_kind != "ended") fail("the backup's end was lost");
  if (s.reg == RegisterFault::killed) {
    if (last.end_kind != "interrupted") fail("the killed run's event is not marked interrupted");
  } else if (lost) {
    // What was kept says nothing false; the end that was lost is not there.
    if (last.end_kind == "ended" && last.exit_status) {
      fail("the final line says the event was not kept, yet the register holds its end");
    }
    if (last.outcome.find("killed") != std::string::npos) {
      fail("the register says the run was killed, yet it only could not record its end");
    }
  } else {
    if (last.end_kind != "ended") fail("the run's event did not end");
    if (last.exit_status != o.status) {
      fail("the register records exit status " +
           (last.exit_status ? std::to_string(*last.exit_status) : std::string("none")) +
           ", the run ended with " + std::to_string(o.status));
    }
    if (o.status == RADWRITE_OK && last.image_after != bytes_of(o.memory_after)) {
      fail("exit 0, but the register does not record the radio's image after it");
    }
  }
  if (second && !o.events[1].image_after.empty() && o.events[1].image_after != bytes_of(o.memory_after)) {
    fail("the register records an image after the write that the radio does not hold");
  }
  if (s.reg == RegisterFault::locked && second && o.delivered == 0) {
    fail("the register was locked, yet nothing came from the spool");
  }
}

}  // namespace

std::vector<std::string> check_scenario(const Scenario& s, const Observed& o) {
  std::vector<std::string> v;
  const LineRecord& r = o.line;
  auto fail = [&v](const std::string& text) { v.push_back(text); };

  std::vector<int> allowed = expected_statuses(s, o);
  if (std::find(allowed.begin(), allowed.end(), o.status) == allowed.end()) {
    std::string list;
    for (int a : allowed) list += (list.empty() ? "" : " or ") + std::to_string(a);
    fail("exit status " + std::to_string(o.status) + ", documented " + list);
  }

  // No input is ever changed by an output, and nothing reaches the radio.
  if (s.output_names_input) {
    if (o.file_after != o.file_before || o.file_exists_after != s.file_exists) {
      fail("an output named the input and the input changed");
    }
    if (!r.pc_sent.empty() || o.memory_after != s.memory) fail("a refused run sent to the radio");
    return v;
  }
  // What the host dropped from a flooding peer is told in the final line.
  if (s.line.host_dropped != 0 && r.ever_claimed &&
      o.messages.find(std::to_string(s.line.host_dropped) +
                      " characters dropped: the serial device sent faster than the line") == std::string::npos) {
    fail("the final line does not tell the characters the host dropped");
  }
  // The stamp never loses another program's change: the file holds that
  // version, stamped only when the change came before the run read it.
  if (o.changed) {
    std::string unstamped = o.file_after;
    const std::string other = bytes_of(s.changed_to);
    if (unstamped.size() == other.size()) {
      for (size_t i : {5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 16u, 17u, 18u}) unstamped[i] = other[i];
    }
    if (unstamped != other) fail("the personality file lost the change another program saved during the run");
  }

  const std::string version = std::string(1, s.version[0]) + "." + std::string(1, s.version[1]);
  const bool clean_ident = ident_clean(s, r);
  if (s.write) {
    if (o.status == RADWRITE_OK && o.memory_after != target_image(s)) {
      fail("exit 0 but the radio's memory is not the image");
    }
    if (s.backup) {
      // Complete or absent; as the radio held it unless a fault hit its reply.
      const bool damage = read_reply_damage(s, r) || line_damage(s, r, first_read_fault_from(s, r));
      if (o.backup_exists_after && o.backup_after.size() != IMAGE_SIZE) {
        fail("the backup is not a whole image");
      } else if (o.backup_exists_after && !damage && o.backup_after != bytes_of(s.memory)) {
        fail("the backup is not what the radio held");
      }
      if (!o.backup_exists_after && (wrote_to_radio(r) || o.memory_after != s.memory)) {
        fail("the radio was written though its backup failed");
      }
    }
    check_register(s, o, fail);
    if (s.restore) {
      if (o.file_after != o.file_before || o.file_exists_after != s.file_exists) {
        fail("the image file to restore changed");
      }
    } else if (o.changed) {
      // Another program's version: checked above.
    } else if (!s.file_exists) {
      if (o.file_exists_after) fail("a personality file appeared");
    } else if (o.file_after != o.file_before) {
      if (!stamped(s, o.file_before, o.file_after, clean_ident ? version : "")) {
        fail("the personality file is neither the old one nor the stamped one (stamped \"" +
             o.file_after.substr(5, 8) + "\", the run began " + date_text(s.date).substr(0, 8) + ")");
      } else if (o.status == RADWRITE_FAILED) {
        fail("exit 3 (nothing programmed) but the file was stamped");
      }
    } else if ((o.status == RADWRITE_OK || o.status == RADWRITE_VERIFY_FAILED) &&
               s.save == SaveFault::none && gone_point(s, r) == UINT32_MAX) {
      // (A device that goes away leaves the file as it was: no stamp.)
      fail("the radio took the image but the file was not stamped");
    }
  } else {
    uint8_t memory[IMAGE_BUFFER_SIZE] = {};
    memcpy(memory, o.memory_after.data(), o.memory_after.size());
    Personality decoded;
    char message[96];
    char v2[3] = {s.version[0], s.version[1], 0};
    bool decodes = decode_image(memory, v2, decoded, message, sizeof message) != 0;
    std::string want = decodes ? bytes_of(decoded) : "";
    auto is_decoding = [&](const std::string& file) {
      if (!decodes || file.size() != PERSONALITY_SIZE) return false;
      if (clean_ident) return file == want;
      for (size_t i = 0; i < file.size(); ++i) {
        if ((i < 16 || i > 18) && file[i] != want[i]) return false;
      }
      return true;
    };
    const bool linked = r.ever_claimed;
    check_register(s, o, fail);
    if (o.memory_after != s.memory) fail("the read changed the radio's memory");
    if (s.save_image && o.backup_exists_after && o.backup_after.size() != IMAGE_SIZE) {
      fail("the saved image is not a whole image");
    }
    // A reply in lower-case hex reads as other bytes (hex_pair takes 'a' for 42):
    // when those bytes happen to pass the checksum, no program can tell, and
    // their decoding is what radread saves.
    auto is_lowercase_collision = [&](const std::string& file) {
      if (!s.radio.lowercase || file.size() != PERSONALITY_SIZE) return false;
      static const char DIGITS[] = "0123456789abcdef";
      uint8_t read[IMAGE_BUFFER_SIZE] = {};
      for (size_t i = 0; i < o.memory_after.size(); ++i) {
        const uint8_t b = o.memory_after[i];
        read[i] = hex_pair(static_cast<uint8_t>(DIGITS[b >> 4]), static_cast<uint8_t>(DIGITS[b & 0x0F]));
      }
      if (image_checksum_ok(read) == 0) return false;
      Personality as_read;
      if (decode_image(read, v2, as_read, message, sizeof message) == 0) return false;
      const std::string got = bytes_of(as_read);
      for (size_t i = 0; i < file.size(); ++i) {
        if ((i < 16 || i > 18) && file[i] != got[i]) return false;
      }
      return true;
    };
    if (o.status == RADREAD_OK && linked) {
      if (!o.file_exists_after ||
          !(is_decoding(o.file_after) || is_lowercase_collision(o.file_after))) {
        fail("exit 0 but the saved file is not the decoding of the radio's memory");
      }
      // A fault on the reply can change a byte the checksum does not cover
      // (6, 7, 9, 15 to 19, 418 on): the personality is right, the image not.
      const bool damage = read_reply_damage(s, r) || line_damage(s, r, 0);
      if (s.save_image && !damage && o.backup_after != bytes_of(o.memory_after)) {
        fail("exit 0 but the saved image is not the radio's memory");
      }
    } else if (o.status != RADREAD_OK || !linked) {
      if (o.file_exists_after != s.file_exists || o.file_after != o.file_before) {
        if (!(o.status >= 128 && o.file_exists_after && is_decoding(o.file_after))) {
          fail("the personality file changed though the read did not succeed");
        }
      }
    }
    // Stopped during the image, the run leaves the radio ready: the next one,
    // started at once, reads it.
    if (s.retry && r.stop_fired) {
      if (o.retry_status != RADREAD_OK) {
        fail("radread started at once after the stop: exit status " + std::to_string(o.retry_status));
      } else if (!is_decoding(o.retry_file)) {
        fail("radread started at once after the stop saved a file that is not the radio's");
      }
    }
  }

  // The note that characters were lost comes only when they were, and a read
  // that failed when nothing else could make it fail has it. (Another fault
  // can fail a read before characters are lost, in the rest of the reply.)
  const bool noted = o.messages.find("characters were lost: the PC answered too late") != std::string::npos;
  if (noted && r.uart_overruns == 0) fail("the failure says characters were lost, but none were");
  if (r.uart_overruns > 0 && !noted && o.messages.find("Read failed") != std::string::npos) {
    static const char* const QUIET[] = {"held-off", "tick-work", "characters-lost", "uart-8250", "uart-16450",
                                        "fifo-left-on", "backup", "restore", "force", "save-image",
                                        "existing-file-yes", "irq-at-step", "radio-clock-98", "radio-clock-99",
                                        "clock-set-back", "clock-set-forward", "midnight-flag-taken"};
    bool other = false;
    for (const std::string& kind : faults_fired(s, o)) {
      other = other || std::find(std::begin(QUIET), std::end(QUIET), kind) == std::end(QUIET);
    }
    if (!other) fail("characters were lost but the failure does not say so");
  }

  std::vector<std::string> expected_entries = {SETUP_NAME};
  if (o.file_exists_after) expected_entries.push_back(s.restore ? RESTORE_NAME : PERSONALITY_NAME);
  if (o.backup_exists_after) expected_entries.push_back(BACKUP_NAME);
  std::sort(expected_entries.begin(), expected_entries.end());
  // A registered run's register lies in the directory too (its spool delivered).
  std::vector<std::string> entries;
  for (const std::string& e : o.entries) {
    if (s.reg == RegisterFault::unregistered || e.rfind("register.db", 0) != 0) {
      entries.push_back(e);
    }
  }
  if (entries != expected_entries) {
    std::string list;
    for (const std::string& e : o.entries) list += " " + e;
    fail("the directory holds" + list);
  }

  if (r.ever_claimed) {
    size_t n = r.pc_sent.size();
    if (n < 2 || r.pc_sent[n - 2] != 'G' || r.pc_sent[n - 1] != '9') fail("\"G9\" was not the last thing sent");
  } else if (!r.pc_sent.empty()) {
    fail("characters were sent though the port was never taken over");
  }
  if (r.claimed) fail("the port was not given back");
  if (!o.vector_back) fail("COM1's interrupt vector is not back");
  if (!o.mask_back) fail("COM1's interrupt mask bit is not back");
  if (!o.fifo_back) fail("COM1's FIFOs are not as found");
  if (!o.screen_back) fail("the screen was not given back");
  if (r.watchdog_fired || o.duration_ns > run_bound_ns(s)) {
    char text[96];
    snprintf(text, sizeof text, "ran %.3f s, bound %.3f s", static_cast<double>(o.duration_ns) / 1e9,
             static_cast<double>(run_bound_ns(s)) / 1e9);
    fail(text);
  }
  return v;
}
