// Asks a port whether a radio is on it, without a program run: "PROG" at
// 300 bit/s as the handshake sends it, then "G9" at 1200 bit/s so that a radio
// that answered 'H' (in time, or too late to count) leaves programming mode again
// and the next program run finds it listening. Nothing is shown: a port without a
// radio is no fault.
#pragma once

#include <stdint.h>

#include <string>

#include "platform/vpc/line.h"

enum class ProbeResult : uint8_t {
  pending,      // still listening, or still sending "G9"
  answered,     // a radio answered and was told "G9"; the line is released
  silent,       // no answer within the handshake's time ("G9" sent all the same); released
  unavailable,  // the device could not be opened (reason() tells why)
};

class RadioProbe {
 public:
  // The line is not owned and must outlive the probe.
  explicit RadioProbe(Line& line) : line_(line) {}
  RadioProbe(const RadioProbe&) = delete;
  RadioProbe& operator=(const RadioProbe&) = delete;

  // Claims the line and sends "PROG" from `now`. Returns pending, or
  // unavailable when the line cannot be claimed.
  ProbeResult start(LineTime now);
  // Takes what has arrived by `now` and goes on; returns pending until the
  // probe has its result.
  ProbeResult step(LineTime now);
  // The latest time at which step() must be called next (LINE_NEVER when done).
  LineTime next_event();
  // Why the device could not be opened (unavailable), else "".
  const std::string& reason() const { return reason_; }

  // How long the radio has to answer after "PROG" has left: the handshake's
  // 40 centiseconds.
  static constexpr LineTime ANSWER_TIME = 400000000;

 private:
  enum class Phase : uint8_t { idle, listening, ending };
  // Sends "G9" at 1200 bit/s from `now`; the probe then ends with `result`.
  ProbeResult end_link(LineTime now, ProbeResult result);
  ProbeResult finish(ProbeResult result);

  Line& line_;
  Phase phase_ = Phase::idle;
  LineTime deadline_ = 0;
  ProbeResult ending_result_ = ProbeResult::silent;
  std::string reason_;
};
