// The radio image checksum and radio band code.
#include "personality/image.h"

uint8_t radio_band_code(uint8_t band) {
  if (band < 2) return band;
  // Every band from 7 on has no band parameters; keep them all at 8 or more.
  if (band >= 15) return 16;
  // Code 2 is never used; what would be 6 is the 800 band's 7.
  uint8_t code = static_cast<uint8_t>(band + 1);
  return code == 6 ? 7 : code;
}

uint16_t checksum_update(uint16_t reg, const uint8_t* data, uint16_t size) {
  for (uint16_t k = 0; k < size; ++k) {
    for (int8_t bit = 7; bit >= 0; --bit) {
      bool top = (reg & 0x8000) != 0;
      reg = static_cast<uint16_t>((reg << 1) | ((data[k] >> bit) & 1));
      if (top) reg ^= CHECKSUM_POLYNOMIAL;
    }
  }
  return reg;
}

namespace {

bool checksum_skips(uint16_t k) { return k == 6 || k == 7 || k == 9 || (k >= 15 && k <= 19); }

}  // namespace

uint16_t image_checksum(const uint8_t* image) {
  uint16_t reg = 0;
  for (uint16_t k = 0; k < IMAGE_CRC; ++k) {
    if (!checksum_skips(k)) reg = checksum_update(reg, image + k, 1);
  }
  return reg;
}

void image_seal(uint8_t* image) {
  uint16_t crc = image_checksum(image);
  image[IMAGE_CRC] = static_cast<uint8_t>(crc & 0xFF);
  image[IMAGE_CRC + 1] = static_cast<uint8_t>(crc >> 8);
}

int image_checksum_ok(const uint8_t* image) {
  uint16_t crc = image_checksum(image);
  return image[IMAGE_CRC] == (crc & 0xFF) && image[IMAGE_CRC + 1] == (crc >> 8) ? 1 : 0;
}
