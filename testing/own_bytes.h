// A radio's memory as a radio leaves the factory: beside what a personality
// encodes it holds bytes of its own (a serial number in bytes 9 and 15 to 19,
// a tuning table in 24 to 255, a service area after the checksum), which an
// image made from a personality leaves zero and the decoding never reads.
#pragma once

#include <stdint.h>

#include <string>

#include "personality/image.h"

// `image` (IMAGE_SIZE bytes) with the radio's own bytes set and sealed again,
// so that its checksum is right as the radio keeps it.
inline std::string with_own_bytes(std::string image) {
  uint8_t* m = reinterpret_cast<uint8_t*>(image.data());
  m[9] = 0x5A;
  for (int i = 15; i < 20; ++i) m[i] = static_cast<uint8_t>('K' + i);
  for (int i = 24; i < IMAGE_SLOTS; ++i) m[i] = static_cast<uint8_t>(i * 7 + 3);
  for (int i = IMAGE_CRC + 2; i < IMAGE_SIZE; ++i) m[i] = static_cast<uint8_t>(0xFF - i);
  image_seal(m);
  return image;
}
