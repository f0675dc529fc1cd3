// Fuzz target: the image decoder behind the checksum. The first 512 bytes of
// the input, sealed so that the checksum passes, are decoded as radread
// decodes a radio's image; the rest of the input is the radio's version text.
#include <stdlib.h>
#include <string.h>

#include "personality/image.h"
#include "personality/personality.h"
#include "read/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t image[IMAGE_BUFFER_SIZE] = {};
  memcpy(image, data, size < IMAGE_SIZE ? size : IMAGE_SIZE);
  image_seal(image);
  if (image_checksum_ok(image) == 0) abort();
  char version[3] = {};
  for (size_t i = IMAGE_SIZE; i < size && i < IMAGE_SIZE + 2; ++i) version[i - IMAGE_SIZE] = static_cast<char>(data[i]);
  Personality p;
  memset(p.bytes, 0xA5, sizeof p.bytes);
  char message[96];
  if (decode_image(image, version, p, message, sizeof message) == 0) {
    // A refused image leaves an all-zero personality and says why.
    for (uint8_t b : p.bytes) {
      if (b != 0) abort();
    }
    if (message[0] == 0) abort();
    return 0;
  }
  // Records past the channel count stay zero.
  uint8_t count = channel_count(p.channel_count_code());
  for (size_t k = OFFSET_CHANNELS + static_cast<size_t>(CHANNEL_RECORD_SIZE) * count; k < PERSONALITY_SIZE; ++k) {
    if (p.bytes[k] != 0) abort();
  }
  return 0;
}
