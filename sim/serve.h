// radsim's radios in real time: each radio meets the PC through a face (a
// pseudo-terminal or a TCP port), and one loop serves them all.
#pragma once

#include <poll.h>

#include <string>
#include <vector>

#include "platform/vpc/line.h"
#include "sim/radio_model.h"
#include "sim/stop_signals.h"

// How one radio meets the PC in real time. Times are nanoseconds on the serve
// loop's clock (serve_clock(), sped up by the loop's time scale); the face hands
// the PC's characters to its radio and passes on the radio's.
class RadioFace {
 public:
  virtual ~RadioFace() = default;
  // The descriptor to wait on and the events wanted now.
  virtual pollfd wanted() = 0;
  // The descriptor reported `revents` at `now`: the face reads what came.
  virtual void ready(short revents, LineTime now) = 0;
  // Passes on what the radio has sent by `now` (the radio has advanced to it).
  virtual void deliver(LineTime now) = 0;
  // When deliver() has work next, or LINE_NEVER.
  virtual LineTime next_event() const = 0;
  // The stop came: what the PC sent before it still reaches the radio.
  virtual void finish(LineTime now) { (void)now; }
  // The line to standard error when the radio hangs up (the hangup fault).
  virtual std::string hangup_note() const = 0;
};

struct ServedRadio {
  RadioModel* model;
  RadioFace* face;
};

// Monotonic time in nanoseconds since the first call.
LineTime serve_clock();

// Serves `radios` until a stop signal (let through only while waiting) or until
// every radio has hung up; a radio that hangs up is served no more, its note on
// standard error. On a stop each face's finish() runs. With `time_scale` N (1 to
// MAX_TIME_SCALE) the radios' time runs N times as fast as serve_clock(): every
// character time, pause and fault lasts N times shorter, as the PC sees it when
// its own clock is sped up as much (RADIO_TIME_SCALE).
void serve_radios(const std::vector<ServedRadio>& radios, const StopSignals& stop, uint32_t time_scale = 1);
