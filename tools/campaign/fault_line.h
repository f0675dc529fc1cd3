// The line of a fault campaign: the in-process line between COM1's UART and the
// simulated radio, with the faults a cable, an adapter or the port's owner can
// bring (noise, lost and duplicated characters, stalls, a pulled adapter, a port
// held by another program) and a record of what the PC sent.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/vpc/line.h"
#include "platform/vpc/pc_clock.h"
#include "platform/vpc/peer_line.h"

// Where the link is, as the PC's last command says: the radio's characters are
// counted per phase for the stall fault.
enum class LinePhase : uint8_t { handshake, ident, write, read, end };
constexpr int LINE_PHASES = 5;

// A fault on the characters of one direction; `at` counts that direction's
// characters from 1 (0: off).
struct CharacterFault {
  uint32_t at = 0;
  bool to_pc = false;     // radio to PC (else PC to radio)
  uint8_t length = 1;     // noise: characters in the burst
  uint8_t pattern[4] = {0x01, 0x01, 0x01, 0x01};  // noise: XORed into each (never 0)
};

// A pause before the n-th radio character of a phase, set against the protocol's
// time-out there: the character arrives `gap_ns` after the later of the end of
// the radio's previous character and the start of the PC's last one.
struct StallFault {
  LinePhase phase = LinePhase::handshake;
  uint32_t at = 0;  // 0: off
  LineTime gap_ns = 0;
  bool over = false;  // longer than the time-out (for the record)
};

// A fault on the bits of one character the radio sends (counted from 1), as a
// bench's cable and its radio's transmitter bring them.
enum class BitFault : uint8_t {
  none,
  flip,     // one data bit flipped
  bit7,     // bit 7 set: in the middle of a marked reply it ends the reply there
  framing,  // the bit after the data low where the stop bit belongs (a framing error)
  brk,      // the line held low for the character's time (a break)
  glitch,   // a pulse of a few microseconds on the idle line before it
};
struct BitNoise {
  BitFault kind = BitFault::none;
  uint32_t at = 0;  // the radio's character
  uint8_t bit = 0;  // flip: which data bit
  uint16_t glitch_divisor = 1;  // glitch: its low pulse lasts a bit at this divisor
};

struct LineFaults {
  CharacterFault noise;
  CharacterFault lose;
  CharacterFault duplicate;
  StallFault stall;
  BitNoise bits;
  uint32_t pull_at = 0;   // the adapter is pulled at this delivery (both directions, from 1)
  bool held = false;      // another program holds the port: claim fails
  uint32_t stop_at = 0;   // a stop by signal at this delivery (from 1)
  int stop_signal = 0;
  uint32_t hurry_at = 0;  // a second stop signal at this delivery (after the first)
  uint32_t gone_at = 0;   // the device reports itself gone (an adapter pulled) at this delivery
  LineTime watchdog_ns = LINE_NEVER;  // a run still going at this time is stopped
  // What a host device behind the line says it dropped from a peer faster than
  // the line (TermiosLine::dropped), for the run's note of it.
  uint32_t host_dropped = 0;
};

// What happened on the line, for the checks.
struct LineRecord {
  std::vector<uint8_t> pc_sent;       // every character the PC's UART sent, as sent
  std::vector<uint16_t> pc_divisors;  // the divisor of each
  uint32_t radio_sent = 0;            // characters the radio put on the line
  uint32_t deliveries = 0;
  uint32_t radio_sent_in_phase[LINE_PHASES] = {};
  // The radio's count when the PC began each phase (its first command character).
  uint32_t radio_at_phase[LINE_PHASES] = {};
  uint32_t pc_at_phase[LINE_PHASES] = {};
  bool phase_seen[LINE_PHASES] = {};
  bool noise_fired = false, lose_fired = false, duplicate_fired = false, stall_fired = false;
  bool pulled = false, stop_fired = false, watchdog_fired = false, claim_refused = false;
  bool hurry_fired = false;
  bool bits_fired = false;
  uint32_t uart_overruns = 0;  // characters the PC's UART lost (filled in by the run)
  bool gone = false;       // the device reported itself gone
  uint32_t pc_at_gone = 0; // the PC's characters sent by then
  // The PC's characters sent when the radio closed its end (the hangup fault),
  // or UINT32_MAX. The radio counts what it heard, which a speed mismatch makes
  // more or fewer than what the PC sent.
  uint32_t pc_at_hangup = UINT32_MAX;
  bool claimed = false;  // claimed and not yet released
  bool ever_claimed = false;
};

// The in-process line (PeerLine) with the faults put in where they act: between
// the UART and the wire for what the PC sends, between the radio and the wire for
// what the radio sends, and at each delivery to either end.
class FaultLine final : public Line, public LinePeerPort {
 public:
  // The peer is not owned and must outlive the line; the clock is set by set_clock().
  FaultLine(LinePeer& peer, const LineFaults& faults) : peer_(peer), faults_(faults) {}
  // Before the line is attached: the wire runs on `clock`.
  void set_clock(PcClock& clock) { wire_.emplace(clock, radio_side_); }

  int claim(char* reason, int reason_size) override;
  void release() override;
  void set_setting(LineSetting) override {}
  void set_modem_control(bool dtr, bool rts) override { wire_->set_modem_control(dtr, rts); }
  void retime(const LineFrame& frame) override;
  void transmit(uint8_t byte, LineSetting setting, LineTime start) override;
  void poll(LineTime now) override;
  LineTime next_event() override;
  int receive(LineTime now, uint8_t* byte, LineSetting* sent) override;
  int wait_handle() override { return -1; }
  // Gone when the fault says so, or when the radio closed its end (hangup).
  bool gone() override { return record_.gone || peer_.hung_up(); }
  uint32_t dropped() override { return faults_.host_dropped; }

  void send(uint8_t byte, LineSetting setting, LineTime start) override;
  LineTime now() override { return wire_->now(); }

  const LineRecord& record() const { return record_; }

 private:
  // The wire's far end: hands each character to the radio and counts the delivery.
  class RadioSide final : public LinePeer {
   public:
    explicit RadioSide(FaultLine& line) : line_(line) {}
    void receive_frame(const LineFrame& frame) override {
      line_.peer_.receive_frame(frame);
      if (line_.peer_.hung_up() && line_.record_.pc_at_hangup == UINT32_MAX) {
        line_.record_.pc_at_hangup = static_cast<uint32_t>(line_.record_.pc_sent.size());
      }
      line_.delivered();
    }
    void modem_control(bool dtr, bool rts, LineTime time) override {
      line_.peer_.modem_control(dtr, rts, time);
    }
    bool hung_up() const override { return line_.peer_.hung_up(); }

   private:
    FaultLine& line_;
  };

  void delivered();
  void note_phase(uint8_t byte, LineSetting setting);

  LinePeer& peer_;
  LineFaults faults_;
  LineRecord record_;
  RadioSide radio_side_{*this};
  std::optional<PeerLine> wire_;
  LineTime last_pc_start_ = 0;
  // The PC's last character as it went on the wire (after the faults), for retime().
  bool last_on_wire_ = false;
  uint8_t last_wire_byte_ = 0;
  LinePhase phase_ = LinePhase::handshake;
  uint8_t last_pc_byte_ = 0;
};

const char* line_phase_name(LinePhase phase);
