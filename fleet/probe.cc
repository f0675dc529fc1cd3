// The probe of a port for a radio.
#include "fleet/probe.h"

#include "protocol/protocol.h"

namespace {

constexpr uint8_t PROG_ANSWER = 0x48;  // 'H'

// Sends `text` character after character from `start`; returns when the last ends.
LineTime send_text(Line& line, const char* text, LineSetting setting, LineTime start) {
  const LineTime each = line_character_time(setting);
  for (; *text != '\0'; ++text) {
    line.transmit(static_cast<uint8_t>(*text), setting, start);
    start += each;
  }
  return start;
}

}  // namespace

ProbeResult RadioProbe::start(LineTime now) {
  char reason[512];
  reason_.clear();
  if (line_.claim(reason, sizeof reason) == 0) {
    reason_ = reason;
    phase_ = Phase::idle;
    return ProbeResult::unavailable;
  }
  line_.set_modem_control(true, true);
  line_.set_setting(LINE_300_8N1);
  deadline_ = send_text(line_, CMD_PROG, LINE_300_8N1, now) + ANSWER_TIME;
  phase_ = Phase::listening;
  return ProbeResult::pending;
}

ProbeResult RadioProbe::step(LineTime now) {
  switch (phase_) {
    case Phase::idle: return ProbeResult::silent;
    case Phase::listening: {
      line_.poll(now);
      uint8_t byte;
      LineSetting sent;
      while (line_.receive(now, &byte, &sent) == 1) {
        ReceivedCharacter c;
        if (line_receive_as(byte, sent, LINE_300_8N1, &c) == 1 && c.errors == 0 &&
            c.byte == PROG_ANSWER) {
          // The radio now listens at 1200 bit/s until "G9".
          return end_link(now, ProbeResult::answered);
        }
      }
      // No answer in time. A radio whose answer is merely late (one on a loaded
      // host's terminal, a slow adapter) is in programming mode all the same, and
      // there a "PROG" at 300 bit/s no longer reaches it: every later probe and
      // handshake would find it silent. "G9" at 1200 bit/s brings it back; a line
      // with nothing on it, or a radio still out of programming mode, takes it as
      // noise.
      return now >= deadline_ ? end_link(now, ProbeResult::silent) : ProbeResult::pending;
    }
    case Phase::ending:
      line_.poll(now);
      return now >= deadline_ ? finish(ending_result_) : ProbeResult::pending;
  }
  return ProbeResult::silent;
}

LineTime RadioProbe::next_event() {
  if (phase_ == Phase::idle) return LINE_NEVER;
  LineTime next = line_.next_event();
  return next < deadline_ ? next : deadline_;
}

ProbeResult RadioProbe::end_link(LineTime now, ProbeResult result) {
  line_.set_setting(LINE_1200_8N1);
  deadline_ = send_text(line_, CMD_END, LINE_1200_8N1, now);
  phase_ = Phase::ending;
  ending_result_ = result;
  return step(now);
}

ProbeResult RadioProbe::finish(ProbeResult result) {
  line_.poll(deadline_);
  // Whatever else the radio sent belongs to no one.
  uint8_t byte;
  LineSetting sent;
  while (line_.receive(deadline_, &byte, &sent) == 1) {
  }
  line_.release();
  phase_ = Phase::idle;
  return result;
}
