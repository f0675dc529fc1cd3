// Large static buffers that the DOS programs keep outside their data group (the
// receive rings, the screen kit's cells): zero-initialised static storage of a segment
// of the program's own, reached only through get and set. On Linux plain memory.
#pragma once

#include <stdint.h>

// Defines a FarArray object in that storage: `FAR_STORAGE FarArray<uint8_t, 100> bytes;`
// at namespace scope. A FarArray defined without it does not work on DOS.
#define FAR_STORAGE __attribute__((section(".bss.far")))

// One byte or word of far storage at `at`, the address of a FarArray cell. On DOS that
// address is an offset in the program's far segment (platform/dos/dos.ld), which is
// never reached through DS; each call loads the segment itself, so an interrupt
// handler may call them. Each target implements them in a file of its own.
uint8_t far_get8(const void* at);
void far_set8(void* at, uint8_t value);
uint16_t far_get16(const void* at);
void far_set16(void* at, uint16_t value);

// N cells of a byte or a word. Its cells are never used but through get and set.
template <typename T, uint16_t N>
class FarArray {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2, "far storage holds bytes or words");

 public:
  static constexpr uint16_t size = N;
  // Cell i, 0 <= i < N.
  T get(uint16_t i) const {
    if constexpr (sizeof(T) == 1) {
      return static_cast<T>(far_get8(&cells_[i]));
    } else {
      return static_cast<T>(far_get16(&cells_[i]));
    }
  }
  void set(uint16_t i, T value) {
    if constexpr (sizeof(T) == 1) {
      far_set8(&cells_[i], static_cast<uint8_t>(value));
    } else {
      far_set16(&cells_[i], static_cast<uint16_t>(value));
    }
  }

 private:
  T cells_[N];
};
