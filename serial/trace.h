// Transcript of the radio link for a technician's report of a failing radio:
// one line per character with its time, direction, line speed and value, and a
// line for each time-out. Off until trace_open.
#pragma once

#include <stdint.h>

#include "platform/file.h"

// Creates (or replaces) the transcript file `path`; times count from now.
// Returns 1, or 0 when it cannot be created (the reason: fs.last_error()).
int trace_open(FileSystem& fs, const char* path);
// Closes the transcript; nothing more is written.
void trace_close();

// What the byte I/O reports. Lines look like
//     1234 send  300 P
//     1290 recv  300 H
//     1700 recv 1200 0x8D
//     1900 timeout 1200 after 20 cs
//     1950 dropped 1200 P
//     2010 lost    1200 1 overrun
//     2400 overrun 1200 51234
// ("dropped": received but cleared from the receive ring unread; "lost": the
// UART lost characters before the PC took them, that many overruns since the
// last such line (each one character or more: the PC answered too late);
// "overrun": that many characters the device sent faster than the line
// carries, dropped before they reached the port)
// with the time in centiseconds since trace_open and the speed in bit/s.
void trace_line_set(int port_index, uint16_t divisor);
void trace_sent(int port_index, uint8_t byte);
void trace_received(int port_index, uint8_t byte);
void trace_timeout(int port_index, int16_t timeout);
void trace_dropped(int port_index, uint8_t byte);
// The port's overrun count (ring_overruns) now: a line when it grew.
void trace_overruns(int port_index, int overruns);
void trace_overrun(int port_index, const char* count);
