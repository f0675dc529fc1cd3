// Transcript of the radio link.
#include "serial/trace.h"

#include <stdio.h>
#include <string.h>

#include "platform/takeover.h"
#include "serial/byte_io.h"

namespace {

FileSystem* trace_fs = nullptr;
FileHandle trace_file = NO_FILE;
uint32_t trace_start = 0;
uint16_t divisors[2] = {0, 0};
uint16_t overruns_told[2] = {0, 0};

// Lines wait here and go to the file a few at a time: a write per character
// would cost more than the character's own handling. They are written when the
// next would not fit, after a time-out (where a failing radio shows), at close,
// and by a program that a signal ends abruptly.
constexpr uint16_t PENDING_SIZE = 256;
char pending[PENDING_SIZE];
uint16_t pending_length = 0;

int write_pending() {
  uint16_t length = pending_length;
  pending_length = 0;
  if (length == 0 || trace_fs == nullptr) return 1;
  return trace_fs->write(trace_file, pending, length) == length;
}

void write_pending_at_exit() { write_pending(); }

uint32_t speed(int port_index) {
  uint16_t d = divisors[port_index == 1 ? 1 : 0];
  return d == 0 ? 0 : 115200UL / d;
}

// Appends `n` in decimal, right-aligned in `width` characters.
char* put_number(char* at, unsigned long n, int width) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  for (int i = count; i < width; ++i) *at++ = ' ';
  while (count > 0) *at++ = digits[--count];
  return at;
}

// Appends `text`, left-aligned in `width` characters.
char* put_text(char* at, const char* text, int width) {
  int i = 0;
  for (; text[i] != '\0'; ++i) *at++ = text[i];
  for (; i < width; ++i) *at++ = ' ';
  return at;
}

// One line, "%8lu %-7s %5lu %s\n" (formatted by hand: this runs for every
// character on the link).
void put(const char* event, int port_index, const char* value) {
  if (trace_fs == nullptr) return;
  char line[64];
  char* at = put_number(line, now_centiseconds() - trace_start, 8);
  *at++ = ' ';
  at = put_text(at, event, 7);
  *at++ = ' ';
  at = put_number(at, speed(port_index), 5);
  *at++ = ' ';
  at = put_text(at, value, 0);
  *at++ = '\n';
  uint16_t length = static_cast<uint16_t>(at - line);
  if (pending_length + length > PENDING_SIZE && write_pending() == 0) {
    trace_close();
    return;
  }
  memcpy(pending + pending_length, line, length);
  pending_length = static_cast<uint16_t>(pending_length + length);
}

void put_byte(const char* event, int port_index, uint8_t byte) {
  static const char HEX[] = "0123456789ABCDEF";
  char value[5] = {static_cast<char>(byte), '\0', '\0', '\0', '\0'};
  if (byte <= 0x20 || byte >= 0x7F) {
    value[0] = '0';
    value[1] = 'x';
    value[2] = HEX[byte >> 4];
    value[3] = HEX[byte & 0x0F];
  }
  put(event, port_index, value);
}

}  // namespace

int trace_open(FileSystem& fs, const char* path) {
  trace_close();
  FileHandle file = fs.open(path, FileMode::create_text);
  if (file == NO_FILE) return 0;
  trace_fs = &fs;
  trace_file = file;
  trace_start = now_centiseconds();
  pending_length = 0;
  overruns_told[0] = 0;
  overruns_told[1] = 0;
  takeover_register(write_pending_at_exit);
  return 1;
}

void trace_close() {
  if (trace_fs == nullptr) return;
  takeover_release(write_pending_at_exit);
  write_pending();
  FileSystem* fs = trace_fs;
  trace_fs = nullptr;
  fs->close(trace_file);
  trace_file = NO_FILE;
}

void trace_line_set(int port_index, uint16_t divisor) {
  divisors[port_index == 1 ? 1 : 0] = divisor;
}

void trace_sent(int port_index, uint8_t byte) { put_byte("send", port_index, byte); }

void trace_received(int port_index, uint8_t byte) { put_byte("recv", port_index, byte); }

void trace_dropped(int port_index, uint8_t byte) { put_byte("dropped", port_index, byte); }

void trace_overruns(int port_index, int overruns) {
  uint16_t& told = overruns_told[port_index == 1 ? 1 : 0];
  if (trace_fs == nullptr || overruns <= told) return;
  char value[24];
  snprintf(value, sizeof value, "%d overrun", overruns - told);
  told = static_cast<uint16_t>(overruns);
  put("lost", port_index, value);
}

void trace_overrun(int port_index, const char* count) {
  put("overrun", port_index, count);
  if (write_pending() == 0) trace_close();
}

void trace_timeout(int port_index, int16_t timeout) {
  char value[24];
  snprintf(value, sizeof value, "after %d cs", static_cast<int>(timeout));
  put("timeout", port_index, value);
  if (write_pending() == 0) trace_close();
}
