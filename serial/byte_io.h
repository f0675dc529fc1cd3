// Byte-level serial services for the radio protocol: the centisecond clock, busy
// waits, synchronous transmission, timed reception and line setting. Every wait
// idles the machine on each pass (pc_idle) instead of spinning.
#pragma once

#include <stdint.h>

// Centiseconds since 1970-01-01 00:00 of the DOS date and time, in 32 bits
// (modular). Only the difference of two readings means anything.
uint32_t now_centiseconds();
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
// Returns once the BIOS tick count has advanced by more than 19 * n ticks (n = 1:
// at least about 1.1 s), counting across midnight.
void wait_seconds(int32_t n);
