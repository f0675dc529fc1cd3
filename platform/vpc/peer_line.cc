// The in-process line to a peer of the virtual PC.
#include "platform/vpc/peer_line.h"

int PeerLine::claim(char* reason, int reason_size) {
  if (reason_size > 0) reason[0] = '\0';
  return 1;
}

void PeerLine::set_modem_control(bool dtr, bool rts) { peer_.modem_control(dtr, rts, clock_.now()); }

void PeerLine::transmit(uint8_t byte, LineSetting setting, LineTime start) {
  LineFrame frame = line_frame(byte, setting, start);
  to_peer_.push_back({byte, setting, line_frame_end(frame), frame});
}

// The start time identifies the character, searched newest first; one already delivered or cut
// matches nothing, and the call has no effect.
void PeerLine::retime(const LineFrame& frame) {
  for (auto c = to_peer_.rbegin(); c != to_peer_.rend(); ++c) {
    if (c->frame.start != frame.start) continue;
    c->frame = frame;
    c->end = line_frame_end(frame);
    return;
  }
}

// to_pc_free_ stays, so a later send() still starts no earlier than the dropped characters would
// have ended.
void PeerLine::cut() {
  to_peer_.clear();
  to_pc_.clear();
}

void PeerLine::poll(LineTime now) {
  while (!to_peer_.empty() && to_peer_.front().end <= now) {
    Character c = to_peer_.front();
    to_peer_.pop_front();
    // The peer may send from here; that only appends to to_pc_.
    peer_.receive_frame(c.frame);
  }
}

LineTime PeerLine::next_event() {
  LineTime next = LINE_NEVER;
  if (!to_peer_.empty()) next = to_peer_.front().end;
  if (!to_pc_.empty() && to_pc_.front().end < next) next = to_pc_.front().end;
  return next;
}

// Gives at most one character per call; on 0 the outputs are left untouched.
int PeerLine::receive(LineTime now, uint8_t* byte, LineSetting* sent) {
  if (to_pc_.empty() || to_pc_.front().end > now) return 0;
  *byte = to_pc_.front().byte;
  *sent = to_pc_.front().setting;
  to_pc_.pop_front();
  return 1;
}

void PeerLine::send(uint8_t byte, LineSetting setting, LineTime start) {
  LineTime now = clock_.now();
  if (start < now) start = now;
  // Characters queue back to back: with a character time of 10, two sends at 100 end at 110 and
  // 120. End times in to_pc_ therefore never decrease, which lets receive() and next_event() look
  // at the front alone.
  if (start < to_pc_free_) start = to_pc_free_;
  LineTime end = start + line_character_time(setting);
  to_pc_.push_back({byte, setting, end, {}});
  to_pc_free_ = end;
}
