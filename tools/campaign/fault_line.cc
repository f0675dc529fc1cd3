// The line of a fault campaign.
#include "tools/campaign/fault_line.h"

#include <stdio.h>

#include <algorithm>

#include "platform/takeover.h"

const char* line_phase_name(LinePhase phase) {
  switch (phase) {
    case LinePhase::handshake: return "handshake";
    case LinePhase::ident: return "ident";
    case LinePhase::write: return "write";
    case LinePhase::read: return "read";
    case LinePhase::end: return "end";
  }
  return "?";
}

int FaultLine::claim(char* reason, int reason_size) {
  if (faults_.held) {
    record_.claim_refused = true;
    snprintf(reason, static_cast<size_t>(reason_size), "in use by another program");
    return 0;
  }
  if (reason_size > 0) reason[0] = '\0';
  record_.claimed = true;
  record_.ever_claimed = true;
  return 1;
}

void FaultLine::release() { record_.claimed = false; }

void FaultLine::retime(const LineFrame& frame) {
  // The character the PC is sending (as the faults left it) went on at another speed.
  if (!last_on_wire_ || frame.start != last_pc_start_) return;
  LineFrame on_wire = frame;
  on_wire.byte = last_wire_byte_;
  wire_->retime(on_wire);
}

void FaultLine::note_phase(uint8_t byte, LineSetting setting) {
  // Commands are 'G' and a digit; the hex digits of a "G1" line never hold a 'G'.
  if (byte == 'P' && setting.divisor == LINE_300_8N1.divisor) {
    phase_ = LinePhase::handshake;
  } else if (last_pc_byte_ == 'G') {
    LinePhase next = phase_;
    switch (byte) {
      case '1': next = LinePhase::write; break;
      case '2': next = LinePhase::ident; break;
      case '7': next = LinePhase::read; break;
      case '9': next = LinePhase::end; break;
      default: break;
    }
    if (next != phase_ || next == LinePhase::read) {
      phase_ = next;
      int k = static_cast<int>(next);
      if (!record_.phase_seen[k]) {
        record_.phase_seen[k] = true;
        record_.pc_at_phase[k] = static_cast<uint32_t>(record_.pc_sent.size() - 2);
        record_.radio_at_phase[k] = record_.radio_sent;
      }
    }
  }
  last_pc_byte_ = byte;
}

void FaultLine::transmit(uint8_t byte, LineSetting setting, LineTime start) {
  record_.pc_sent.push_back(byte);
  record_.pc_divisors.push_back(setting.divisor);
  note_phase(byte, setting);
  last_pc_start_ = start;
  last_on_wire_ = false;
  if (record_.pulled || record_.gone) return;
  const uint32_t n = static_cast<uint32_t>(record_.pc_sent.size());
  const CharacterFault& noise = faults_.noise;
  if (!noise.to_pc && noise.at != 0 && n >= noise.at && n < noise.at + noise.length) {
    byte ^= noise.pattern[n - noise.at];
    record_.noise_fired = true;
  }
  if (!faults_.lose.to_pc && faults_.lose.at == n) {
    record_.lose_fired = true;
    return;
  }
  wire_->transmit(byte, setting, start);
  last_on_wire_ = true;
  last_wire_byte_ = byte;
  if (!faults_.duplicate.to_pc && faults_.duplicate.at == n) {
    record_.duplicate_fired = true;
    wire_->transmit(byte, setting, start + line_character_time(setting));
  }
}

void FaultLine::delivered() {
  ++record_.deliveries;
  if (faults_.pull_at != 0 && record_.deliveries == faults_.pull_at) {
    // A pulled adapter: nothing more reaches either end.
    record_.pulled = true;
    wire_->cut();
  }
  if (faults_.gone_at != 0 && record_.deliveries == faults_.gone_at && !record_.gone) {
    // A pulled USB adapter: the device reports a hang-up, nothing more passes.
    record_.gone = true;
    record_.pc_at_gone = static_cast<uint32_t>(record_.pc_sent.size());
    wire_->cut();
  }
  if (faults_.stop_at != 0 && record_.deliveries == faults_.stop_at) {
    record_.stop_fired = true;
    takeover_request_stop(faults_.stop_signal);
  }
  if (faults_.hurry_at != 0 && record_.deliveries == faults_.hurry_at && record_.stop_fired) {
    record_.hurry_fired = true;
    takeover_request_hurry();
  }
}

void FaultLine::poll(LineTime now) {
  if (now >= faults_.watchdog_ns && !record_.watchdog_fired) {
    record_.watchdog_fired = true;
    takeover_request_stop(14);
  }
  // The radio may send from here; that only queues on the wire.
  wire_->poll(now);
}

LineTime FaultLine::next_event() {
  LineTime next = wire_->next_event();
  // The watchdog must be able to wake a wait that has nothing else to wake it.
  if (!record_.watchdog_fired && faults_.watchdog_ns < next) next = faults_.watchdog_ns;
  return next;
}

int FaultLine::receive(LineTime now, uint8_t* byte, LineSetting* sent) {
  if (!wire_->receive(now, byte, sent)) return 0;
  delivered();
  return 1;
}

void FaultLine::send(uint8_t byte, LineSetting setting, LineTime start) {
  ++record_.radio_sent;
  const uint32_t n = record_.radio_sent;
  const int phase = static_cast<int>(phase_);
  const uint32_t in_phase = ++record_.radio_sent_in_phase[phase];
  if (record_.pulled || record_.gone) return;
  const StallFault& stall = faults_.stall;
  if (stall.at != 0 && stall.phase == phase_ && stall.at == in_phase) {
    // Counted from the moment the PC's wait for this character began.
    LineTime from = std::max(wire_->to_pc_free(), last_pc_start_);
    start = std::max(start, from + stall.gap_ns - line_character_time(setting));
    record_.stall_fired = true;
  }
  const CharacterFault& noise = faults_.noise;
  if (noise.to_pc && noise.at != 0 && n >= noise.at && n < noise.at + noise.length) {
    byte ^= noise.pattern[n - noise.at];
    record_.noise_fired = true;
  }
  if (faults_.lose.to_pc && faults_.lose.at == n) {
    record_.lose_fired = true;
    return;
  }
  const BitNoise& bits = faults_.bits;
  if (bits.kind != BitFault::none && bits.at == n) {
    record_.bits_fired = true;
    switch (bits.kind) {
      case BitFault::none: break;
      case BitFault::flip: byte ^= static_cast<uint8_t>(1u << (bits.bit & 7)); break;
      case BitFault::bit7: byte |= 0x80; break;
      case BitFault::framing:
        // A parity bit of 0 where the receiver samples the stop bit: odd parity
        // of a byte with an odd number of ones.
        setting.line_control = static_cast<uint8_t>(setting.line_control | 0x08 | ((__builtin_popcount(byte) & 1) ? 0 : 0x10));
        break;
      case BitFault::brk: setting.line_control |= 0x40; break;
      case BitFault::glitch:
        // A start bit at a far higher rate, then the idle line: a pulse of a few
        // microseconds on the idle line, 2.5 ms before the character (which the
        // radio starts 3 ms after the command it answers).
        wire_->send(0xFF, {bits.glitch_divisor, 0x03}, start - 2500000);
        break;
    }
  }
  wire_->send(byte, setting, start);
  if (faults_.duplicate.to_pc && faults_.duplicate.at == n) {
    record_.duplicate_fired = true;
    wire_->send(byte, setting, start);
  }
}
