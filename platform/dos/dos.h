// The machine-level services of the DOS programs: a DOS or BIOS call through a
// register block, far memory outside the data segment, and the program's start data.
#pragma once

#include <stdint.h>

// Registers in and out of a software interrupt. `carry` is the carry flag after it
// (DOS sets it on failure, with the error code in ax).
struct DosRegisters {
  uint16_t ax, bx, cx, dx, si, di;
  uint8_t carry;
};
// int 21h (DOS) and int 10h (video BIOS) with DS = ES = the program's data segment.
void dos_call(DosRegisters& r);
void bios_video(DosRegisters& r);

// Bytes and words at segment:offset anywhere in the first megabyte.
inline uint8_t far_read8(uint16_t segment, uint16_t offset) {
  uint8_t v;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(v) : "r"(segment), "r"(static_cast<uint32_t>(offset)) : "memory");
  return v;
}
inline uint16_t far_read16(uint16_t segment, uint16_t offset) {
  uint16_t v;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
               : "=r"(v) : "r"(segment), "r"(static_cast<uint32_t>(offset)) : "memory");
  return v;
}
inline void far_write8(uint16_t segment, uint16_t offset, uint8_t value) {
  asm volatile("movw %w0, %%fs\n\tmovb %b1, %%fs:(%2)"
               : : "r"(segment), "q"(value), "r"(static_cast<uint32_t>(offset)) : "memory");
}
inline void far_write16(uint16_t segment, uint16_t offset, uint16_t value) {
  asm volatile("movw %w0, %%fs\n\tmovw %w1, %%fs:(%2)"
               : : "r"(segment), "r"(value), "r"(static_cast<uint32_t>(offset)) : "memory");
}

// The segment of the program's PSP, set by the startup code.
extern "C" uint16_t dos_psp_segment;
// The program's code and data segments.
uint16_t dos_code_segment();
uint16_t dos_data_segment();
// The segment just past the program's far segment (platform/far_array.h): the end of
// the memory that the MZ header asks DOS for.
uint16_t dos_far_end_segment();

// Before the program ends: gives back what it took (restore actions, hooked vectors),
// then ends with `status` (0..255) through DOS.
[[noreturn]] void dos_exit(int status);
