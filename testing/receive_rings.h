// Both receive rings of the serial driver as at program start, for code that
// runs one program after another in the same process (tests, the campaign, fuzzers).
#pragma once

#include "serial/uart.h"

inline void clear_receive_rings() {
  for (int i = 0; i < 2; ++i) {
    ReceiveRing& ring = receive_ring(i);
    ring.saved_vector = nullptr;
    ring.head = 0;
    ring.tail = 0;
    ring.count = 0;
    ring.dropped = 0;
    ring.overruns = 0;
  }
}
