// The radio programming protocol.
#include "protocol/protocol.h"

#include "platform/pc.h"

#include <stdio.h>
#include <string.h>

#include "platform/takeover.h"
#include "screen/screen.h"
#include "serial/byte_io.h"
#include "serial/uart.h"

const char CMD_PROG[] = "PROG";
const char CMD_IDENT[] = "G2";
const char CMD_WRITE[] = "G1";
const char CMD_READ[] = "G7";
const char CMD_END[] = "G9";

char radio_version[3];
uint8_t radio_lines_sent;

namespace {

constexpr uint16_t DIVISOR_300 = 384;
constexpr uint16_t DIVISOR_1200 = 96;
constexpr int DATA_BITS_8 = 3;
constexpr int PARITY_NONE = 0;
constexpr int STOP_BITS_1 = 0;

constexpr int HANDSHAKE_PASSES = 4;
constexpr int HANDSHAKE_TRIES = 3;
constexpr int16_t HANDSHAKE_TIMEOUT = 40;  // centiseconds per try
constexpr int16_t IDENT_TIMEOUT = 200;     // centiseconds per reply byte
constexpr int16_t READ_TIMEOUT = 20;       // centiseconds per image character
constexpr uint8_t PROG_ANSWER = 0x48;      // 'H'

// The end of the link: a radio that sends nothing for QUIET_TIME has stopped
// (the clock reads in steps of a timer tick, 5.5 cs: 11 cs last at least one
// tick, six characters at 1200 bit/s); none talks for longer than a whole "G7"
// reply (1025 characters, 8.6 s). More than TALKED_ON characters after "G9" (an
// echo of it, one in flight) mean the radio was still sending when "G9" came.
constexpr int16_t QUIET_TIME = 11;    // centiseconds
constexpr int32_t QUIET_LIMIT = 1000;  // centiseconds
constexpr int TALKED_ON = 3;

constexpr uint8_t BLOCK_SIZE = 32;
constexpr uint8_t BLOCK_COUNT = 16;
constexpr int16_t LINE_PAUSE = 2;  // centiseconds after each "G1" line

// Link start of both entry operations; 1 when the radio is in programming mode.
int link_start(int port, int16_t radio_type) {
  set_initial_line(port, radio_type);
  message_box(MESSAGE_ATTR, "Beginning radio handshake sequence.", MSG_STAND_BY, nullptr);
  if (radio_handshake(port, radio_type) == 0) {
    // A stop is no fault of the radio or its connection, and a device that went
    // away is told of by the program.
    if (takeover_stop_requested() == 0 && serial_line_gone(port) == 0) {
      const char* note = radio_lost_note(port);
      if (note == nullptr && pc_serial_no_answer(port)[0] != '\0') note = pc_serial_no_answer(port);
      message_box(MESSAGE_ATTR, "Error - Check Connections. Recycle power on radio.",
                  MSG_CONTINUE, note);
    }
    return 0;
  }
  radio_identify(port, radio_type);
  return 1;
}

}  // namespace

uint8_t hex_pair(uint8_t high, uint8_t low) {
  auto nibble = [](uint8_t c) {
    int v = c - 0x30;
    if (v > 9) v -= 7;
    return v;
  };
  return static_cast<uint8_t>((nibble(high) * 16 + nibble(low)) & 0xFF);
}

int set_initial_line(int port, int16_t) {
  set_line(port, DIVISOR_300, DATA_BITS_8, PARITY_NONE, STOP_BITS_1);
  return 1;
}

int radio_handshake(int port, int16_t) {
  ring_reset(port);
  for (int pass = 0; pass < HANDSHAKE_PASSES; ++pass) {
    for (int attempt = 0; attempt < HANDSHAKE_TRIES; ++attempt) {
      if (takeover_stop_requested() != 0 || serial_line_gone(port) != 0) return 0;
      send_string(CMD_PROG, port);
      if (receive_byte(port, HANDSHAKE_TIMEOUT) == PROG_ANSWER) {
        set_line(port, DIVISOR_1200, DATA_BITS_8, PARITY_NONE, STOP_BITS_1);
        return 1;
      }
    }
    ring_reset(port);
  }
  return 0;
}

int radio_identify(int port, int16_t) {
  char reply[5];
  send_string(CMD_IDENT, port);
  int got = receive_marked(reply, 4, port, IDENT_TIMEOUT);
  // The reply is a text: a 0x00 byte ends it as the time-out or the marked byte does.
  int length = 0;
  while (length < got && reply[length] != 0) ++length;
  memset(radio_version, 0, sizeof radio_version);
  for (int i = 2; i < length && i < 4; ++i) radio_version[i - 2] = reply[i];
  return 1;
}

void format_g1_line(const uint8_t* block, char* line, uint8_t size, uint16_t address) {
  const size_t capacity = 2u * size + 20u;
  // The precision alone gives the leading zeros ("%02.2X" prints the same).
  int at = snprintf(line, capacity, "G1%.2X%.4X", size, address);
  for (uint8_t i = 0; i < size; ++i) {
    at += snprintf(line + at, capacity - static_cast<size_t>(at), "%.2X", block[i]);
  }
}

int write_image(const uint8_t* image, uint16_t, int port, int16_t) {
  static char line[2 * BLOCK_SIZE + 20];
  radio_lines_sent = 0;
  for (uint8_t k = 0; k < BLOCK_COUNT; ++k) {
    if (takeover_stop_requested() != 0 || serial_line_gone(port) != 0) break;
    const uint16_t address = static_cast<uint16_t>(BLOCK_SIZE * k);
    format_g1_line(image + address, line, BLOCK_SIZE, address);
    send_string(line, port);
    ++radio_lines_sent;
    wait_centiseconds(LINE_PAUSE);
    message_progress(k + 1, BLOCK_COUNT);
  }
  return 1;
}

int radio_write_linked(const uint8_t* image, uint16_t length, int16_t radio_type, int port) {
  message_box(MESSAGE_ATTR, "Writing radio personality.", MSG_STAND_BY, nullptr);
  return write_image(image, length, port, radio_type);
}

int radio_write(const uint8_t* image, uint16_t length, int16_t radio_type, int port) {
  radio_lines_sent = 0;
  if (link_start(port, radio_type) == 0) return RADIO_LINK_FAILED;
  return radio_write_linked(image, length, radio_type, port);
}

int radio_backup(uint8_t* buffer, uint16_t length, int16_t radio_type, int port,
                 const char* where) {
  radio_lines_sent = 0;
  if (link_start(port, radio_type) == 0) return RADIO_LINK_FAILED;
  message_box(MESSAGE_ATTR, "Saving the radio's personality.", MSG_STAND_BY, where);
  wait_seconds(1);
  ring_reset(port);
  return read_image(buffer, length, port, radio_type);
}

int read_g7(uint8_t* buffer, uint16_t length, int port, int16_t timeout) {
  if (takeover_stop_requested() != 0) return RADIO_LINK_FAILED;
  send_string(CMD_READ, port);
  for (uint16_t i = 0; i < length; ++i) {
    // A stop ends the reply here; the radio still hears the "G9" that follows.
    if (takeover_stop_requested() != 0) return RADIO_LINK_FAILED;
    int high = receive_byte(port, timeout);
    int low = high < 0 ? -1 : receive_byte(port, timeout);
    if (high < 0 || low < 0) {
      if (serial_line_gone(port) != 0) return RADIO_LINK_FAILED;
      message_box(MESSAGE_ATTR, "Read failed. Check Connection.", MSG_CONTINUE, radio_lost_note(port));
      return RADIO_LINK_FAILED;
    }
    buffer[i] = hex_pair(static_cast<uint8_t>(high), static_cast<uint8_t>(low));
    if ((i + 1) % BLOCK_SIZE == 0) message_progress(i + 1, length);
  }
  // The radio ends its reply with one more byte; it carries nothing.
  receive_byte(port, timeout);
  return length;
}

const char* radio_lost_note(int port) {
  return ring_overruns(port) != 0 ? "characters were lost: the PC answered too late" : nullptr;
}

int read_image(uint8_t* buffer, uint16_t length, int port, int16_t) {
  return read_g7(buffer, length, port, READ_TIMEOUT);
}

int radio_read(uint8_t* buffer, uint16_t length, int16_t radio_type, int port) {
  if (link_start(port, radio_type) == 0) return RADIO_LINK_FAILED;
  message_box(MESSAGE_ATTR, "Reading radio personality.", MSG_STAND_BY, nullptr);
  return read_image(buffer, length, port, radio_type);
}

void radio_end(int port) {
  send_string(CMD_END, port);
  Stopwatch watch;
  stopwatch_start(&watch);
  int heard = 0;
  // Reads lie at most a quiet time and a tick apart.
  while (takeover_hurry_requested() == 0 && serial_line_gone(port) == 0 &&
         stopwatch_read(&watch, QUIET_TIME + 12) < QUIET_LIMIT &&
         receive_byte(port, QUIET_TIME) >= 0) {
    if (++heard == TALKED_ON + 1) {
      message_box(MESSAGE_ATTR, "Waiting for the radio to end its reply.", MSG_STAND_BY, nullptr);
    }
  }
  if (heard > TALKED_ON && takeover_hurry_requested() == 0 && serial_line_gone(port) == 0) {
    send_string(CMD_END, port);
  }
  ring_reset(port);
}

int radio_verify(const uint8_t* image, uint8_t* readback, uint16_t length, int port,
                 int16_t radio_type) {
  ring_reset(port);
  if (read_image(readback, length, port, radio_type) < 0) return 0;
  return memcmp(image, readback, length) == 0 ? 1 : 0;
}
