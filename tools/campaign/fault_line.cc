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

void FaultLine::set_modem_control(bool dtr, bool rts) { peer_.modem_control(dtr, rts, clock_->now()); }

void FaultLine::retime(const LineFrame& frame) {
  // The character the PC is sending (as the faults left it) went on at another speed.
  for (Character& c : to_peer_) {
    if (c.frame.start != frame.start || c.frame.retimed) continue;
    c.frame = frame;
    c.frame.byte = c.byte;
    c.end = line_frame_end(frame);
    break;
  }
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
  LineTime end = start + line_character_time(setting);
  to_peer_.push_back({byte, setting, end, {}});
  to_peer_.back().frame.start = start;
  if (!faults_.duplicate.to_pc && faults_.duplicate.at == n) {
    record_.duplicate_fired = true;
    to_peer_.push_back({byte, setting, end + line_character_time(setting), {}});
  }
}

void FaultLine::delivered() {
  ++record_.deliveries;
  if (faults_.pull_at != 0 && record_.deliveries == faults_.pull_at) {
    // A pulled adapter: nothing more reaches either end.
    record_.pulled = true;
    to_peer_.clear();
    to_pc_.clear();
  }
  if (faults_.gone_at != 0 && record_.deliveries == faults_.gone_at && !record_.gone) {
    // A pulled USB adapter: the device reports a hang-up, nothing more passes.
    record_.gone = true;
    record_.pc_at_gone = static_cast<uint32_t>(record_.pc_sent.size());
    to_peer_.clear();
    to_pc_.clear();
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
  while (!to_peer_.empty() && to_peer_.front().end <= now) {
    Character c = to_peer_.front();
    to_peer_.pop_front();
    // The peer may send from here; that only appends to to_pc_.
    if (c.frame.retimed) {
      peer_.receive_frame(c.frame);
    } else {
      peer_.receive(c.byte, c.setting, c.end);
    }
    delivered();
  }
}

LineTime FaultLine::next_event() {
  LineTime next = LINE_NEVER;
  if (!to_peer_.empty()) next = to_peer_.front().end;
  if (!to_pc_.empty() && to_pc_.front().end < next) next = to_pc_.front().end;
  // The watchdog must be able to wake a wait that has nothing else to wake it.
  if (!record_.watchdog_fired && faults_.watchdog_ns < next) next = faults_.watchdog_ns;
  return next;
}

int FaultLine::receive(LineTime now, uint8_t* byte, LineSetting* sent) {
  if (to_pc_.empty() || to_pc_.front().end > now) return 0;
  *byte = to_pc_.front().byte;
  *sent = to_pc_.front().setting;
  to_pc_.pop_front();
  delivered();
  return 1;
}

void FaultLine::queue_to_pc(uint8_t byte, LineSetting setting, LineTime start) {
  LineTime now = clock_->now();
  if (start < now) start = now;
  if (start < to_pc_free_) start = to_pc_free_;
  LineTime end = start + line_character_time(setting);
  to_pc_.push_back({byte, setting, end, {}});
  to_pc_free_ = end;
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
    LineTime from = std::max(to_pc_free_, last_pc_start_);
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
  queue_to_pc(byte, setting, start);
  if (faults_.duplicate.to_pc && faults_.duplicate.at == n) {
    record_.duplicate_fired = true;
    queue_to_pc(byte, setting, start);
  }
}
