// Start and end of a DOS program: static constructors, the command line from the PSP
// into argc/argv, the Ctrl-C and critical-error handlers, and the exit status.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "platform/dos/dos.h"
#include "platform/dos/dos_pc.h"
#include "platform/pc.h"
#include "platform/takeover.h"

extern "C" {
uint16_t dos_psp_segment;
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
extern uint8_t __bss_end[];
extern uint8_t __stack_top[];
void dos_critical_error_stub();
}

int main(int argc, char** argv);

void dos_call(DosRegisters& r) {
  bool carry;
  asm volatile("pushw %%es\n\tint $0x21\n\tpopw %%es"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di),
                 "=@ccc"(carry)
               :
               : "memory");
  r.carry = carry ? 1 : 0;
}

void bios_video(DosRegisters& r) {
  // Some video BIOSes change BP during a scroll or a write; it is kept here.
  asm volatile("pushw %%es\n\tpushl %%ebp\n\tint $0x10\n\tpopl %%ebp\n\tpopw %%es"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
               :
               : "memory", "cc");
  r.carry = 0;
}

uint16_t dos_code_segment() {
  uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

uint16_t dos_data_segment() {
  uint16_t ds;
  asm("movw %%ds, %0" : "=r"(ds));
  return ds;
}

namespace {

constexpr int MAX_ARGUMENTS = 32;
constexpr uint16_t PATH_SIZE = 128;
char command_line[128];
char program_path[PATH_SIZE];
char* arguments[MAX_ARGUMENTS + 1];

// The full path of the program: DOS 3 and later put it after the environment strings.
void read_program_path() {
  uint16_t environment = far_read16(dos_psp_segment, 0x2C);
  uint16_t at = 0;
  // The strings end with an empty one; then a word count (1) and the path.
  while (at < 0x7FF0 && !(far_read8(environment, at) == 0 && far_read8(environment, at + 1) == 0)) {
    ++at;
  }
  at = static_cast<uint16_t>(at + 2);
  if (far_read16(environment, at) == 0) return;
  at = static_cast<uint16_t>(at + 2);
  for (uint16_t i = 0; i + 1 < PATH_SIZE; ++i) {
    char c = static_cast<char>(far_read8(environment, static_cast<uint16_t>(at + i)));
    program_path[i] = c;
    if (c == '\0') return;
  }
  program_path[0] = '\0';
}

// Splits the command tail at blanks; a double-quoted part keeps its blanks.
int split_command_line() {
  uint8_t length = far_read8(dos_psp_segment, 0x80);
  if (length > 126) length = 126;
  for (uint8_t i = 0; i < length; ++i) {
    uint16_t at = static_cast<uint16_t>(0x81 + i);
    command_line[i] = static_cast<char>(far_read8(dos_psp_segment, at));
  }
  command_line[length] = '\0';
  int argc = 0;
  arguments[argc++] = program_path;
  char* p = command_line;
  while (argc < MAX_ARGUMENTS) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '\r') break;
    char* out = p;
    arguments[argc++] = out;
    bool quoted = false;
    while (*p != '\0' && *p != '\r' && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '"') {
        quoted = !quoted;
        ++p;
      } else {
        *out++ = *p++;
      }
    }
    bool end = *p == '\0' || *p == '\r';
    *out = '\0';
    if (end) break;
    ++p;
  }
  arguments[argc] = nullptr;
  return argc;
}

// Ctrl-C seen by DOS, or Ctrl-Break seen by the BIOS keyboard handler: the same stop
// as a signal on Linux (SIGINT, 2), so the radio is told to leave programming mode
// and every hook is given back. A second one hurries the stop, as a second signal
// does: "G9" and the port given back, no more waiting for a quiet line.
void ctrl_c_handler() {
  if (takeover_stop_requested() != 0) {
    takeover_request_hurry();
  } else {
    takeover_request_stop(2);
  }
}

// 1 when the environment holds `name` (as "NAME=" at the start of a string).
bool environment_has(const char* name) {
  uint16_t environment = far_read16(dos_psp_segment, 0x2C);
  uint16_t at = 0;
  while (at < 0x7FF0 && far_read8(environment, at) != 0) {
    uint16_t i = 0;
    while (name[i] != '\0' && far_read8(environment, static_cast<uint16_t>(at + i)) == name[i]) ++i;
    if (name[i] == '\0') return true;
    while (at < 0x7FF0 && far_read8(environment, at) != 0) ++at;
    ++at;
  }
  return false;
}

// With DOSSTACK= in the environment, the exit tells on standard output how many bytes
// of the stack were ever used (the startup painted it), for checking its size; the
// interrupt handlers run on a stack of their own.
void report_stack() {
  if (!environment_has("DOSSTACK=")) return;
  const uint8_t* p = __bss_end;
  while (p < __stack_top && *p == 0xA5) ++p;
  char line[64];
  snprintf(line, sizeof line, "stack: %u of %u bytes used\r\n",
           static_cast<unsigned>(__stack_top - p), static_cast<unsigned>(__stack_top - __bss_end));
  DosRegisters r = {};
  r.ax = 0x4000;
  r.bx = 1;
  r.cx = static_cast<uint16_t>(strlen(line));
  r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(line));
  dos_call(r);
}

}  // namespace

extern "C" [[noreturn]] void dos_start() {
  for (void (**f)() = __init_array_start; f != __init_array_end; ++f) (*f)();
  read_program_path();
  int argc = split_command_line();
  // DOS puts 23h and 24h back from the PSP when the program ends; 1Bh is put back by
  // dos_exit. DOS notices Ctrl-C only in some of its calls; the BIOS sees Ctrl-Break
  // at any time, also during a busy wait on the serial line.
  pc_set_vector(0x23, ctrl_c_handler);
  pc_set_vector(0x1B, ctrl_c_handler);
  dos_set_far_vector(0x24, dos_code_segment(),
                     static_cast<uint16_t>(reinterpret_cast<uintptr_t>(dos_critical_error_stub)));
  dos_exit(main(argc, arguments));
}

void dos_exit(int status) {
  takeover_restore_all();
  dos_unhook_all();
  report_stack();
  DosRegisters r = {};
  r.ax = static_cast<uint16_t>(0x4C00 | (status & 0xFF));
  dos_call(r);
  for (;;) {
  }
}
