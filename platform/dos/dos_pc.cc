// The real PC behind platform/pc.h: port I/O, the interrupt flag, interrupt vectors
// mapped onto assembly stubs, the BIOS data area, the tick count and the DOS clock.
#include "platform/pc.h"

#include <stdint.h>
#include <stdio.h>

#include "platform/dos/dos.h"
#include "platform/dos/dos_pc.h"

extern "C" {
// In startup.S: four stubs and the plain function each one calls.
void dos_stub_0();
void dos_stub_1();
void dos_stub_2();
void dos_stub_3();
extern InterruptHandler dos_stub_handlers[4];
}

namespace {

constexpr int STUBS = 4;
void (*const STUB_ENTRY[STUBS])() = {dos_stub_0, dos_stub_1, dos_stub_2, dos_stub_3};

// A vector that pointed elsewhere (the BIOS, DOS, another program) when it was read:
// pc_get_vector returns one of these tokens in its place, and pc_set_vector of the
// token puts the far address back. A token is never called as a handler.
struct FarVector {
  bool used;
  uint16_t segment;
  uint16_t offset;
};
constexpr int FOREIGN = 4;
FarVector foreign[FOREIGN];
volatile uint8_t token_called;
void token_0() { token_called = 1; }
void token_1() { token_called = 2; }
void token_2() { token_called = 3; }
void token_3() { token_called = 4; }
const InterruptHandler TOKEN[FOREIGN] = {token_0, token_1, token_2, token_3};

// Each vector the program pointed at a stub, with what it held before.
struct Hook {
  bool used;
  uint8_t number;
  FarVector before;
};
constexpr int HOOKS = 8;
Hook hooks[HOOKS];

uint16_t near_offset(void (*f)()) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(f)); }

FarVector read_far_vector(uint8_t number) {
  uint16_t segment;
  uint16_t offset;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %0\n\tpopw %%es"
               : "=r"(segment), "=b"(offset)
               : "a"(static_cast<uint16_t>(0x3500 | number))
               : "memory", "cc");
  return {true, segment, offset};
}

// The serial ports claimed for a run; while one is, busy waits poll instead of halting,
// because the driver polls the transmitter, which raises no interrupt.
int claimed_ports = 0;

}  // namespace

void dos_set_far_vector(uint8_t number, uint16_t segment, uint16_t offset) {
  // DS:DX is the new vector; DS is switched only for the call.
  asm volatile("pushw %%ds\n\tmovw %w1, %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(static_cast<uint16_t>(0x2500 | number)), "r"(segment), "d"(offset)
               : "memory", "cc");
}

uint8_t pc_in(uint16_t port) {
  uint8_t v;
  asm volatile("inb %w1, %0" : "=a"(v) : "d"(port));
  return v;
}

void pc_out(uint16_t port, uint8_t value) {
  asm volatile("outb %0, %w1" : : "a"(value), "d"(port));
}

// A write to the POST diagnostic port takes one ISA bus cycle and changes nothing.
void pc_io_delay() { asm volatile("outb %%al, $0x80" : : "a"(static_cast<uint8_t>(0))); }

void pc_disable() { asm volatile("cli" : : : "memory"); }
void pc_enable() { asm volatile("sti" : : : "memory"); }

InterruptHandler pc_get_vector(uint8_t number) {
  FarVector v = read_far_vector(number);
  if (v.segment == dos_code_segment()) {
    for (int i = 0; i < STUBS; ++i) {
      if (v.offset == near_offset(STUB_ENTRY[i])) return dos_stub_handlers[i];
    }
  }
  for (int i = 0; i < FOREIGN; ++i) {
    if (foreign[i].used && foreign[i].segment == v.segment && foreign[i].offset == v.offset) {
      return TOKEN[i];
    }
  }
  for (int i = 0; i < FOREIGN; ++i) {
    if (!foreign[i].used) {
      foreign[i] = v;
      return TOKEN[i];
    }
  }
  // More foreign vectors than the driver ever reads: nothing to put back later.
  return nullptr;
}

void pc_set_vector(uint8_t number, InterruptHandler handler) {
  if (handler == nullptr) return;
  for (int i = 0; i < FOREIGN; ++i) {
    if (handler == TOKEN[i] && foreign[i].used) {
      dos_set_far_vector(number, foreign[i].segment, foreign[i].offset);
      return;
    }
  }
  int slot = -1;
  for (int i = 0; i < STUBS && slot < 0; ++i) {
    if (dos_stub_handlers[i] == handler) slot = i;
  }
  for (int i = 0; i < STUBS && slot < 0; ++i) {
    if (dos_stub_handlers[i] == nullptr) slot = i;
  }
  if (slot < 0) return;
  bool known = false;
  for (int i = 0; i < HOOKS; ++i) known = known || (hooks[i].used && hooks[i].number == number);
  if (!known) {
    for (int i = 0; i < HOOKS; ++i) {
      if (!hooks[i].used) {
        hooks[i] = {true, number, read_far_vector(number)};
        break;
      }
    }
  }
  pc_disable();
  dos_stub_handlers[slot] = handler;
  pc_enable();
  dos_set_far_vector(number, dos_code_segment(), near_offset(STUB_ENTRY[slot]));
}

void dos_unhook_all() {
  for (int i = 0; i < HOOKS; ++i) {
    if (!hooks[i].used) continue;
    FarVector now = read_far_vector(hooks[i].number);
    bool ours = false;
    for (int s = 0; s < STUBS; ++s) {
      ours = ours ||
             (now.segment == dos_code_segment() && now.offset == near_offset(STUB_ENTRY[s]));
    }
    if (ours) dos_set_far_vector(hooks[i].number, hooks[i].before.segment, hooks[i].before.offset);
    hooks[i].used = false;
  }
}

uint16_t pc_bios_word(uint16_t offset) { return far_read16(0x40, offset); }

uint32_t pc_ticks() {
  // The timer interrupt updates the two words; with interrupts off they belong together.
  pc_disable();
  uint32_t low = far_read16(0x40, 0x6C);
  uint32_t high = far_read16(0x40, 0x6E);
  pc_enable();
  return (high << 16) | low;
}

void pc_date_time(DosDateTime* out) {
  for (;;) {
    DosRegisters date = {};
    date.ax = 0x2A00;
    dos_call(date);
    DosRegisters time = {};
    time.ax = 0x2C00;
    dos_call(time);
    DosRegisters again = {};
    again.ax = 0x2A00;
    dos_call(again);
    // Read across midnight: the time belongs to the second date; read it once more.
    if (again.dx != date.dx || again.cx != date.cx) continue;
    out->year = date.cx;
    out->month = static_cast<uint8_t>(date.dx >> 8);
    out->day = static_cast<uint8_t>(date.dx & 0xFF);
    out->hour = static_cast<uint8_t>(time.cx >> 8);
    out->minute = static_cast<uint8_t>(time.cx & 0xFF);
    out->second = static_cast<uint8_t>(time.dx >> 8);
    out->hundredths = static_cast<uint8_t>(time.dx & 0xFF);
    return;
  }
}

void pc_idle() {
  // hlt sleeps until the next interrupt: the timer (18.2 a second) or a received byte.
  if (claimed_ports == 0) asm volatile("sti\n\thlt" : : : "memory");
}

void pc_idle_for(int32_t) { pc_idle(); }

void pc_poll() {}

int pc_serial_claim(uint16_t base) {
  (void)base;
  ++claimed_ports;
  return 1;
}

void pc_serial_release(uint16_t base) {
  (void)base;
  if (claimed_ports == 0) return;
  --claimed_ports;
  // An emulated UART (DOSBox's null modem) may still hold the last characters after
  // the transmitter reports empty: three ticks (about 0.16 s) let them go out.
  uint32_t start = pc_ticks();
  while (pc_ticks() - start < 3 && pc_ticks() >= start) {
  }
}

namespace {

const char* serial_error = "";

}  // namespace

const char* pc_serial_error() { return serial_error; }

const char* pc_serial_port_help(int part) {
  return part == 0 ? "The port is COM1 or COM2 as --port names it, or else as byte 10 of the\n"
                     "setup file says (1 = COM1, 2 = COM2):\n"
                   : "";
}

int pc_serial_port_named(const char* device) {
  // DOS names its ports in any case.
  if ((device[0] | 0x20) == 'c' && (device[1] | 0x20) == 'o' && (device[2] | 0x20) == 'm' &&
      (device[3] == '1' || device[3] == '2') && device[4] == '\0') {
    return device[3] - '1';
  }
  serial_error = "a PC's ports are COM1 and COM2";
  return -1;
}
const char* pc_serial_absence(int) { return ""; }
const char* pc_serial_no_answer(int) { return ""; }

const char* pc_serial_port_list(int run_index) {
  // The I/O bases the BIOS found, in its data area at 0040:0000 and 0040:0002.
  static char text[48];
  int used = 0;
  for (int i = 0; i < 2; ++i) {
    const uint16_t base = far_read16(0x40, static_cast<uint16_t>(2 * i));
    const char* mark = i == run_index ? "  <- this run" : "";
    const size_t room = sizeof text - static_cast<size_t>(used);
    if (base != 0) {
      used += snprintf(text + used, room, "COM%d at I/O %X%s\n", i + 1, base, mark);
    } else {
      used += snprintf(text + used, room, "COM%d: none%s\n", i + 1, mark);
    }
  }
  return text;
}

int pc_serial_gone(uint16_t) { return 0; }
uint32_t pc_serial_dropped(uint16_t) { return 0; }

const char* pc_serial_name(uint16_t base) { return base == 0x2F8 ? "COM2" : "COM1"; }
