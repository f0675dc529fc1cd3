// Serial port driver: takes over COM1 or COM2 (an 8250/16450-family UART) for the
// program run, receives by interrupt into a ring per port, transmits and sets the
// line by direct register access, and gives the port back at the end.
#pragma once

#include <stdint.h>

#include "platform/pc.h"

// Two numberings: the port number (2 = COM2, any other value COM1) for comm_open,
// comm_close, uart_take_over and uart_restore; the port index (1 = COM2, any
// other value COM1) for everything else.

constexpr uint16_t RING_SIZE = 0x3000;  // 12288 bytes per port

// The receive ring of one port, all zero at program start. The handler alone writes
// `head` and increments `count`; the main line alone writes `tail` and decrements
// `count`. Its RING_SIZE bytes are kept apart, in far storage (platform/far_array.h),
// which on DOS lies outside the data group.
struct ReceiveRing {
  InterruptHandler saved_vector;  // the vector found at take-over, put back by restore
  volatile uint16_t count;        // bytes stored and not yet taken
  volatile uint16_t head;         // where the handler stores the next byte
  uint16_t tail;                  // the next byte to take
  static constexpr uint16_t size = RING_SIZE;  // never changed
  volatile uint16_t dropped;      // bytes that found the ring full (kept up to 0xFFFF)
  // Characters the UART lost before the handler took them (overrun errors it
  // reported: a PC that answered its interrupt too late), kept up to 0xFFFF.
  volatile uint16_t overruns;
};
// Ring 2 for port index 1, ring 1 for every other index.
ReceiveRing& receive_ring(int port_index);

// Takes over the port: installs its receive handler, turns a 16550A's FIFOs off
// (noting whether they were on), unmasks its interrupt and enables the
// received-data interrupt; the handler takes one byte per interrupt. Returns 1, or 0 with "Failed to
// initialize Comm Port." shown (the port is not installed or its device cannot
// be opened; the second line then names the device and the reason).
int comm_open(int port_number);
// After comm_open failed: the device and the reason, as its box showed them
// (the platform's text, which lives until the next comm_open), or the port's
// name when the platform has no reason to give.
const char* comm_open_failure(int port_number);
// Gives the port back, with the FIFOs on again if take-over found them on
// (FCR 0xC7: the trigger level that was set cannot be read back). Returns 1, or
// 0 with "Failed to Restore initialized Comm Port." shown (the port is not
// installed or its interrupt did not stay masked).
int comm_close(int port_number);
// The take-over and restore themselves, without messages: 1 done, 0 failed. A
// failed take-over leaves vector and mask untouched; a failed restore leaves the
// handler installed.
int uart_take_over(int port_number);
int uart_restore(int port_number);

// 1 when the port's base address in the BIOS data area is not 0. While it is 0
// the operations below touch no register: the line setting and uart_put do
// nothing and uart_line_status returns 0.
int uart_present(int port_index);
// Writes the divisor (bit rate = 115200 / divisor) and the line control value.
void uart_set_line(int port_index, uint16_t divisor, uint8_t line_control);
// One read of the line status register: 0..255.
int uart_line_status(int port_index);
// One write to the transmit holding register, without waiting.
void uart_put(int port_index, uint8_t byte);

// 1 once the device behind the port has reported that it is gone (pc_serial_gone):
// the transfer is over, nothing more will arrive. Its name for messages.
int serial_line_gone(int port_index);
const char* serial_device_name(int port_index);
// Characters the device delivered faster than the line and dropped (pc_serial_dropped).
uint32_t serial_line_dropped(int port_index);

// Drops every unread byte (head, tail and count to 0, with interrupts off).
void ring_reset(int port_index);
// The number of unread bytes.
int ring_count(int port_index);
// The overrun errors the port's handler has seen since the take-over.
int ring_overruns(int port_index);
// Takes the next byte: 0..255; 0 also when the ring is empty (test ring_count).
int ring_get(int port_index);

// How the driver shows a message: the screen's message box (attribute, first
// line, box type, second line or null). The program sets it once before
// comm_open; while it is null messages are not shown.
using MessageBoxFunction = bool (*)(uint8_t attr, const char* text, int type, const char* text2);
void serial_set_message_box(MessageBoxFunction show);
// The message box values the driver passes: type "continue" (waits for a key)
// and the message attribute.
constexpr int SERIAL_BOX_CONTINUE = 0;
constexpr uint8_t SERIAL_BOX_ATTR = 0x0E;
