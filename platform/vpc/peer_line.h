// The in-process line between a virtual UART and a peer in the same program (the
// simulated radio): characters travel with their times and settings.
#pragma once

#include <deque>

#include "platform/vpc/line.h"
#include "platform/vpc/pc_clock.h"

class PeerLine final : public Line, public LinePeerPort {
 public:
  // Neither the clock nor the peer is owned; both must outlive the line.
  PeerLine(PcClock& clock, LinePeer& peer) : clock_(clock), peer_(peer) {}

  int claim(char* reason, int reason_size) override;
  void release() override {}
  void set_setting(LineSetting) override {}
  void set_modem_control(bool dtr, bool rts) override;
  void transmit(uint8_t byte, LineSetting setting, LineTime start) override;
  void retime(const LineFrame& frame) override;
  void poll(LineTime now) override;
  LineTime next_event() override;
  int receive(LineTime now, uint8_t* byte, LineSetting* sent) override;
  int wait_handle() override { return -1; }
  bool gone() override { return peer_.hung_up(); }

  void send(uint8_t byte, LineSetting setting, LineTime start) override;
  LineTime now() override { return clock_.now(); }

  // The line is cut: what is on its way to either end never arrives.
  void cut();
  // When the last character scheduled to the PC ends.
  LineTime to_pc_free() const { return to_pc_free_; }

 private:
  struct Character {
    uint8_t byte;
    LineSetting setting;
    LineTime end;
    LineFrame frame;  // to the peer: bit by bit
  };
  PcClock& clock_;
  LinePeer& peer_;
  std::deque<Character> to_peer_;
  std::deque<Character> to_pc_;
  LineTime to_pc_free_ = 0;  // when the last character scheduled to the PC ends
};
