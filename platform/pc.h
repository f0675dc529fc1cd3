// The PC hardware and firmware services that the serial driver reaches: port I/O,
// the interrupt flag, interrupt vectors, the BIOS data area, the timer tick count,
// the DOS date and time, and the idle point of every busy wait.
#pragma once

#include <stdint.h>

// These are free functions, one implementation per target chosen when the program is
// linked (a DOS build links its own file with the machine instructions; the Linux
// build links the virtual PC of platform/vpc/virtual_pc.h). The hardware is one
// per machine, so there is no object to pass around, and the driver's code reads
// as the register-level description it follows.

// An interrupt handler. On this platform a handler is a plain function: it runs
// with interrupts disabled on entry (as after the CPU's interrupt acknowledge) and
// the interrupt flag is restored when it returns (as by IRET).
using InterruptHandler = void (*)();

// Reads one byte from I/O port `port` (0..0xFFFF). An unconnected port reads 0xFF.
uint8_t pc_in(uint16_t port);
// Writes one byte to I/O port `port`; writes to unconnected ports are ignored.
void pc_out(uint16_t port, uint8_t value);
// A short pause between two accesses to the same device (about one bus cycle).
void pc_io_delay();

// Interrupt flag: pc_disable clears it (cli), pc_enable sets it (sti). A pending
// interrupt is delivered as soon as the flag is set.
void pc_disable();
void pc_enable();

// The handler on interrupt vector `number` (DOS get/set interrupt vector).
InterruptHandler pc_get_vector(uint8_t number);
void pc_set_vector(uint8_t number, InterruptHandler handler);

// The 16-bit word at BIOS data area 0040:`offset` (offset 0 = COM1 base address,
// 2 = COM2 base address; 0 there means the port is not installed).
uint16_t pc_bios_word(uint16_t offset);

// BIOS time-of-day count at 0040:006C: timer ticks (about 18.2065 a second) since
// midnight, 0 .. PC_TICKS_PER_DAY - 1; it starts again from 0 at midnight.
constexpr uint32_t PC_TICKS_PER_DAY = 0x1800B0;
uint32_t pc_ticks();

// The DOS date and time (local time, as the PC's clock keeps it).
struct DosDateTime {
  uint16_t year;       // 1980..2099
  uint8_t month;       // 1..12
  uint8_t day;         // 1..31
  uint8_t hour;        // 0..23
  uint8_t minute;      // 0..59
  uint8_t second;      // 0..59
  uint8_t hundredths;  // 0..99
};
// Fills `out` with the current date and time, both taken at the same instant.
void pc_date_time(DosDateTime* out);

// Called on every pass of a busy wait: on a PC this is where a `hlt` goes; the
// virtual PC sleeps until the next event (a byte on a line, a transmitter that
// finishes, the next change of a clock reading). Interrupts due meanwhile are
// delivered before it returns.
void pc_idle();
// pc_idle for a wait whose own limit is `centiseconds` away on the DOS time of
// day: readings that come sooner cannot end it, so the virtual PC sleeps past
// the timer ticks before then (a byte or a signal still wakes it). On a PC the
// same as pc_idle.
void pc_idle_for(int32_t centiseconds);
// The last look before a time-out: lets the hardware catch up now. The virtual
// PC reads its host devices (whose input it otherwise takes only while idling)
// and delivers what they raise; with its clock sped up it may first wait a moment
// of real time for a far end that the loaded host woke late (virtual_pc.h). On a
// PC the interrupts come by themselves: nothing to do.
void pc_poll();

// Serial device behind the UART at I/O base `base` (0x3F8 = COM1, 0x2F8 = COM2).
// A PC's UART needs nothing of this (the DOS build returns 1 and does nothing);
// the virtual PC opens its host device here, held exclusively for the run.
// pc_serial_claim returns 1 when the port is ready, 0 when its device cannot be
// opened; pc_serial_error then gives the device and the reason for a message
// box's second text (one row, or two split at a '\n'). pc_serial_release gives the device back
// (settings restored, hold released); releasing a port not claimed does nothing.
int pc_serial_claim(uint16_t base);
void pc_serial_release(uint16_t base);
const char* pc_serial_error();
// For port index `index` (0 = COM1), texts of the same kind: why it has no port
// (pc_serial_absence), and what to add when its radio does not answer
// (pc_serial_no_answer). "" when there is nothing to add (always on a PC).
const char* pc_serial_absence(int index);
const char* pc_serial_no_answer(int index);
// The serial ports of this machine, for the user: one a line, each line ending
// in '\n'; on Linux every serial device with what it is, whether this user may
// open it and whether something holds it; on a PC the ports the BIOS reports.
// The port of index `run_index` (0 = COM1), the one a run would use, and its
// device are marked "  <- this run".
const char* pc_serial_port_list(int run_index);
// For a radio program's --help: how the port of a run is chosen, in two parts
// (0: up to the setup file's places, which the program adds one a line; 1: after
// them), each ending in '\n' or "".
const char* pc_serial_port_help(int part);
// The port index (0 = COM1, 1 = COM2) that a program's --port DEVICE names for
// its run, or -1 when it names none (pc_serial_error then says why). Linux puts
// DEVICE on COM1 before the run (0); a PC takes "COM1" and "COM2".
int pc_serial_port_named(const char* device);
// 1 once the device behind the UART at `base` has reported that it is gone (a
// hang-up or an I/O error: a USB adapter pulled, the far end of a
// pseudo-terminal closed); nothing sent reaches the radio after that. A PC's own
// UART never goes away (0). pc_serial_name names the device for a message
// ("/dev/ttyUSB0", "COM1").
int pc_serial_gone(uint16_t base);
// Characters the device behind the UART at `base` delivered faster than a
// serial line carries them, beyond what a UART and its driver hold, and dropped
// unread since the claim. A PC's own UART drops none this way (0).
uint32_t pc_serial_dropped(uint16_t base);
const char* pc_serial_name(uint16_t base);
