// The radsim program's TCP face: the simulated radio at the far end of a TCP
// connection, for a PC emulator (DOSBox) whose serial port is a null modem to it.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include "sim/radio_model.h"
#include "sim/serve.h"

// A TCP line carries no speed, so the radio hears every character at the speed it
// listens at, and the speed the PC sent with is measured from the gaps between
// arrivals instead, for the transcript: a read of n characters that arrives t after
// the previous read took t / n per character on the PC's wire; 20 to 100 ms a
// character is 300 bit/s (33 ms), 4 to 20 ms is 1200 bit/s (8.3 ms). A gap is only
// a measure inside a run of characters: the first after a pause of the PC (a wait
// for an answer, the pause after a line) shows the pause, not the speed.
// Returns the bit rate for a read of `count` characters `gap_ns` after the previous
// one, or 0 when the gap is no measure (under 4 or over 100 ms a character).
uint32_t tcp_measured_rate(LineTime gap_ns, uint32_t count);

// Listens on 127.0.0.1:PORT and serves one client after another. `log` (may be
// empty) gets a transcript line "gap" per character received, with the measured
// bit rate (0: no measure) and the gap per character in the note.
class TcpFace final : public RadioFace {
 public:
  // The radio is not owned and must outlive the face.
  TcpFace(RadioModel& model, std::function<void(const std::string&)> log)
      : model_(model), log_(std::move(log)) {}
  ~TcpFace() override;
  TcpFace(const TcpFace&) = delete;
  TcpFace& operator=(const TcpFace&) = delete;

  // Listens on 127.0.0.1:`port`: true, or false with the reason in `error`.
  bool listen_on(uint16_t port, std::string& error);

  pollfd wanted() override;
  void ready(short revents, LineTime now) override;
  void deliver(LineTime now) override;
  LineTime next_event() const override;
  std::string hangup_note() const override { return "radsim: hung up (fault hangup)"; }

 private:
  RadioModel& model_;
  std::function<void(const std::string&)> log_;
  int listener_ = -1;
  int client_ = -1;
  LineTime last_read_ = 0;
  bool have_output_ = false;
  RadioChar pending_{};
};
