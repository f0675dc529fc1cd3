// Far storage on DOS: the segment that platform/dos/dos.ld puts right after the data
// group, __far_paras paragraphs after the code segment. The segment comes from CS,
// which is the program's own in the main line and in its interrupt handlers alike.
#include "platform/far_array.h"

#include <stdint.h>

#include "platform/dos/dos.h"

extern "C" uint8_t __far_end[];  // the far segment's end (dos.ld), as an offset in it

namespace {

inline uint16_t far_segment() {
  uint16_t segment;
  asm("movw %%cs, %0\n\taddw $__far_paras, %0" : "=r"(segment) : : "cc");
  return segment;
}

inline uint16_t offset_of(const void* at) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(at));
}

}  // namespace

uint16_t dos_far_end_segment() {
  return static_cast<uint16_t>(far_segment() + (offset_of(__far_end) + 15) / 16);
}

uint8_t far_get8(const void* at) { return far_read8(far_segment(), offset_of(at)); }
void far_set8(void* at, uint8_t value) { far_write8(far_segment(), offset_of(at), value); }
uint16_t far_get16(const void* at) { return far_read16(far_segment(), offset_of(at)); }
void far_set16(void* at, uint16_t value) { far_write16(far_segment(), offset_of(at), value); }
