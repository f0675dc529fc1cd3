// What the DOS programs' startup and exit need of the hardware layer behind
// platform/pc.h, beyond that interface.
#pragma once

#include <stdint.h>

// Sets interrupt vector `number` to segment:offset (DOS int 21h function 25h).
void dos_set_far_vector(uint8_t number, uint16_t segment, uint16_t offset);
// Puts back every vector that still points at one of the program's interrupt stubs,
// with the vector found before the program first set it. Called just before exit, so
// that no vector is left pointing into memory DOS gives to the next program.
void dos_unhook_all();
