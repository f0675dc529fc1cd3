// What the DOS programs' startup and exit need of the hardware layer behind
// platform/pc.h, beyond that interface.
#pragma once

#include <stdint.h>

// How plain InterruptHandler functions become interrupt vectors: startup.S holds four
// assembly stubs, each calling the function in its slot of dos_stub_handlers. The
// vector set by pc_set_vector(n, f) points at the stub whose slot holds f (a free slot
// is taken for a new f). pc_get_vector returns the function of a vector that points
// at a stub; for any other vector (the BIOS's, DOS's, another program's) it keeps the
// far address and returns a token function standing for it, which pc_set_vector turns
// back into that far address. So the driver's "save the vector, put it back" works on
// far vectors it cannot hold in a near function pointer.

// Sets interrupt vector `number` to segment:offset (DOS int 21h function 25h).
void dos_set_far_vector(uint8_t number, uint16_t segment, uint16_t offset);
// Puts back every vector that still points at one of the program's interrupt stubs,
// with the vector found before the program first set it. Called just before exit, so
// that no vector is left pointing into memory DOS gives to the next program.
void dos_unhook_all();
