// Transcript of the radio link.
#include "serial/trace.h"

#include <stdio.h>

#include "serial/byte_io.h"

namespace {

FileSystem* trace_fs = nullptr;
FileHandle trace_file = NO_FILE;
uint32_t trace_start = 0;
uint16_t divisors[2] = {0, 0};

uint32_t speed(int port_index) {
  uint16_t d = divisors[port_index == 1 ? 1 : 0];
  return d == 0 ? 0 : 115200UL / d;
}

void put(const char* event, int port_index, const char* value) {
  if (trace_fs == nullptr) return;
  char line[64];
  snprintf(line, sizeof line, "%8lu %-7s %5lu %s\n",
           static_cast<unsigned long>(now_centiseconds() - trace_start), event,
           static_cast<unsigned long>(speed(port_index)), value);
  if (file_write_text(*trace_fs, trace_file, line) == 0) trace_close();
}

void put_byte(const char* event, int port_index, uint8_t byte) {
  char value[8];
  if (byte > 0x20 && byte < 0x7F) {
    snprintf(value, sizeof value, "%c", byte);
  } else {
    snprintf(value, sizeof value, "0x%02X", byte);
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
  return 1;
}

void trace_close() {
  if (trace_fs == nullptr) return;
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

void trace_timeout(int port_index, int16_t timeout) {
  char value[24];
  snprintf(value, sizeof value, "after %d cs", static_cast<int>(timeout));
  put("timeout", port_index, value);
}
