// The radsim program's TCP face: the simulated radio at the far end of a TCP
// connection, for a PC emulator (DOSBox) whose serial port is a null modem to it.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include "sim/line_receiver.h"
#include "sim/radio_model.h"

// A TCP line carries no speed, so the radio hears every character at the speed it
// listens at, and the speed the PC sent with is measured from the gaps between
// arrivals instead, for the transcript: a read of n characters that arrives t after
// the previous read took t / n per character on the PC's wire; 20 to 100 ms a
// character is 300 bit/s (33 ms), 4 to 20 ms is 1200 bit/s (8.3 ms). A gap is only
// a measure inside a run of characters: the first after a pause of the PC (a wait
// for an answer, the pause after a line) shows the pause, not the speed.
// Returns the bit rate for a read of `count` characters `gap_us` after the previous
// one, or 0 when the gap is no measure (under 4 or over 100 ms a character).
uint32_t tcp_measured_rate(uint64_t gap_us, uint32_t count);

// Listens on 127.0.0.1:`port` and serves one client after another with `model`
// until SIGINT or SIGTERM (or the hangup fault). The first line on standard output
// is "tcp:127.0.0.1:PORT", once the port is listening. `log` (may be empty) gets a
// transcript line "gap" per character received, with the measured bit rate (0: no
// measure) and the gap per character in the note. Returns 0 after a stop, 1 when
// the port cannot be listened on (the reason on standard error).
int radsim_serve_tcp(RadioModel& model, uint16_t port,
                     const std::function<void(const std::string&)>& log);
