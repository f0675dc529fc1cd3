// Far storage on Linux: plain memory, one address space.
#include "platform/far_array.h"

uint8_t far_get8(const void* at) { return *static_cast<const uint8_t*>(at); }
void far_set8(void* at, uint8_t value) { *static_cast<uint8_t*>(at) = value; }
uint16_t far_get16(const void* at) { return *static_cast<const uint16_t*>(at); }
void far_set16(void* at, uint16_t value) { *static_cast<uint16_t*>(at) = value; }
