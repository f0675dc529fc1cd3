// Byte-level serial services for the radio protocol: the centisecond clock, busy
// waits, synchronous transmission, timed reception and line setting. Every wait
// idles the machine on each pass (pc_idle) instead of spinning.
#pragma once

#include <stdint.h>

// Centiseconds since 1970-01-01 00:00 of the DOS date and time, in 32 bits
// (modular). Only the difference of two readings means anything, and not even
// that when the DOS clock steps: use a Stopwatch to measure.
uint32_t now_centiseconds();

// Time measured as every wait here measures it: the DOS time of day, read by
// read by read. Readings may step, on a PC as here: the time set back or forward
// during a run (the TIME command, a clock-sync resident), or the date kept at
// midnight when another program took the BIOS's midnight flag (INT 1Ah AH=0).
// A read whose difference from the last one is negative, or more than the
// `longest` centiseconds that can have passed since, is such a step, not time
// passed: it counts as one timer tick (6 cs). So a wait never lasts more than
// its time plus a tick for each step, whatever the DOS time does.
struct Stopwatch {
  uint32_t last;   // the last reading
  int32_t passed;  // centiseconds counted since the start
};
void stopwatch_start(Stopwatch* watch);
// Reads the clock; returns the centiseconds counted since the start.
int32_t stopwatch_read(Stopwatch* watch, int32_t longest);
// Returns once `n` centiseconds have passed (at once for n <= 0), or at once when
// a stop was requested (platform/takeover.h); so does wait_seconds.
void wait_centiseconds(int16_t n);
// Waits until the transmitter is idle (holding and shift registers empty).
// Returns 1; 0 when the port is not installed or the transmitter stays busy for
// one second.
int wait_tx_ready(int port_index);
// Hands `byte` to the UART after the previous byte has completely left. Returns
// 1, or 0 when the transmitter did not become ready (wait_tx_ready).
int send_byte(uint8_t byte, int port_index);
// Sends the characters of the NUL-terminated `text` (not the NUL). Returns the
// number sent; fewer than the text's length when a send_byte failed.
int send_string(const char* text, int port_index);
// The next received byte 0..255, waiting up to `timeout` centiseconds; -1 on
// time-out. A byte already waiting is returned even with a time-out <= 0. A
// requested stop does not shorten the wait.
int receive_byte(int port_index, int16_t timeout);
// Receives up to `length` bytes into `buffer` (at least length + 1 bytes, owned
// by the caller), each with `timeout` centiseconds, ending early at a byte with
// bit 7 set or at a time-out; then stores a NUL in place of that byte (or after
// the last one). Returns the number of unmarked bytes before it.
int receive_marked(char* buffer, int16_t length, int port_index, int16_t timeout);
// Sets the divisor (bit rate 115200 / divisor) and the framing: data bits code
// (0..3 = 5..8 data bits), parity code (0 none, 1 odd, 3 even), stop bits code
// (0 one, 1 two), once the transmitter is empty (wait_tx_ready: a character
// still going out keeps its speed); after one that had to be waited for, the
// line then stays idle for over a timer tick (6 cs), so that a far end at the
// new speed has finished whatever frame it took from it. The receive ring is
// not touched.
void set_line(int port_index, uint16_t divisor, int data_bits, int parity, int stop_bits);
// Returns once more than 19 * n timer ticks have passed (n = 1: at least about
// 1.1 s), counted on the BIOS tick count read by read as a Stopwatch counts: across
// midnight, and a count that is set (back, or forward by more than a second)
// counts one tick.
void wait_seconds(int32_t n);
