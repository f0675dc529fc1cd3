// Wiring of the virtual PC's serial ports from the environment, for the programs'
// main(): RADIO_COM1 and RADIO_COM2 name each port's device (default /dev/ttyS0
// and /dev/ttyS1); "sim:<name>" puts an in-process simulated radio there instead.
// RADIO_TIME_SCALE=N runs the PC N times as fast as real time, for a bench's
// tests against radsim --time-scale N on its pseudo-terminals.
#pragma once

#include "platform/vpc/line.h"
#include "platform/vpc/pc_clock.h"
#include "platform/vpc/virtual_pc.h"

// What makes the simulated radios of "sim:" ports: the virtual PC knows no radio,
// so a program's main() hands one in (sim/sim_peer.h has the suite's).
class SimPeerFactory {
 public:
  // Puts the simulated radio for "RADIO_COMn=sim:<name>" on port index `index`
  // (0 = COM1): attaches its peer with pc.attach_peer(index, peer), keeps the
  // peer alive as long as the PC, and returns 1; returns 0 when `name` names no
  // simulated radio (the port then shows as not installed).
  virtual int attach(int index, const char* name, VirtualPc& pc) = 0;

 protected:
  ~SimPeerFactory() = default;
};

// Virtual time when either port is "sim:...", so that a simulated session runs at
// once and the same every time; real time for host devices.
ClockMode clock_mode_from_environment();
// RADIO_TIME_SCALE: 1 when unset or empty, else time_scale_of() its text (0 when it
// is none: the PC then keeps real time and refuses its host devices).
uint32_t time_scale_from_environment();
// Attaches both ports of `pc` as the environment says; a "sim:" port gets
// `radios`' radio (with none, null, it is not installed). With a time scale
// other than 1 a host device that is not a pseudo-terminal is refused (not
// installed, the reason as its absence note): a real radio's line cannot be sped
// up.
void wire_ports_from_environment(VirtualPc& pc, SimPeerFactory* radios);

// The PC of a program run: clock and ports as the environment says, installed
// behind platform/pc.h for the object's lifetime (ports are given back at the
// end even when the program did not). `radios` (may be null) makes the radios of
// "sim:" ports and must outlive the object. For main():
//   EnvironmentPc machine(&radios);
//   return radwrite_main(argc, argv, ...);
class EnvironmentPc {
 public:
  explicit EnvironmentPc(SimPeerFactory* radios)
      : pc(clock_mode_from_environment(), time_scale_from_environment()), installed_(pc) {
    wire_ports_from_environment(pc, radios);
  }
  VirtualPc pc;

 private:
  ScopedVirtualPc installed_;
};
