// Wiring of the virtual PC's serial ports from the environment, for the programs'
// main(): RADIO_COM1 and RADIO_COM2 name each port's device (default /dev/ttyS0
// and /dev/ttyS1); "sim:<spec>" puts an in-process simulated radio there instead.
#pragma once

#include "platform/line.h"
#include "platform/posix/pc_clock.h"
#include "platform/posix/virtual_pc.h"

// Makes the peer for "RADIO_COMn=sim:<spec>" on port index `index` (0 = COM1),
// given the port through which it sends to the PC. Returns a peer that the caller
// keeps alive as long as the PC, or null when `spec` names no simulated radio
// (the port then shows as not installed). Set by the program's main() before
// wire_ports_from_environment; while null, a "sim:" port is not installed.
using SimPeerFactory = LinePeer* (*)(int index, const char* spec, VirtualPc& pc);
extern SimPeerFactory sim_peer_factory;

// The device text for port index `index` (0 or 1): the variable or its default.
const char* port_device_from_environment(int index);
// Virtual time when either port is "sim:...", so that a simulated session runs at
// once and the same every time; real time for host devices.
ClockMode clock_mode_from_environment();
// Attaches both ports of `pc` as the environment says.
void wire_ports_from_environment(VirtualPc& pc);
