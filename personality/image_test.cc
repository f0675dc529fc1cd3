// The radio image checksum, its seal and test, and the radio band code.
#include "personality/image.h"

#include <gtest/gtest.h>
#include <string.h>
#include "testing/worked_image.h"

namespace {

TEST(Checksum, BitLoopKnownAnswers) {
  // "abc" from a zero register, with nothing appended.
  EXPECT_EQ(checksum_update(0, reinterpret_cast<const uint8_t*>("abc"), 3), 0x1EE4);
  // Two further zero bytes make it CRC-16/XMODEM, whose published check value
  // for "123456789" is 0x31C3.
  const uint8_t zeros[2] = {0, 0};
  uint16_t reg = checksum_update(0, reinterpret_cast<const uint8_t*>("123456789"), 9);
  EXPECT_EQ(checksum_update(reg, zeros, 2), 0x31C3);
}

TEST(Checksum, WorkedImageIsC520) {
  uint8_t image[IMAGE_SIZE];
  worked_image(image);
  EXPECT_EQ(image_checksum(image), 0x20C5);
  EXPECT_EQ(image_checksum_ok(image), 1);

  uint8_t sealed[IMAGE_SIZE];
  worked_image(sealed);
  sealed[416] = 0;
  sealed[417] = 0;
  EXPECT_EQ(image_checksum_ok(sealed), 0);
  image_seal(sealed);
  EXPECT_EQ(memcmp(sealed, image, IMAGE_SIZE), 0);
}

// Only bytes 0 to 415 count, and of them not 6, 7, 9 and 15 to 19.
TEST(Checksum, CoversExactlyTheDocumentedBytes) {
  uint8_t base[IMAGE_SIZE];
  worked_image(base);
  for (uint16_t k = 0; k < IMAGE_SIZE; ++k) {
    uint8_t image[IMAGE_SIZE];
    memcpy(image, base, IMAGE_SIZE);
    image[k] ^= 0x5A;
    bool skipped = k == 6 || k == 7 || k == 9 || (k >= 15 && k <= 19) || k >= 416;
    if (skipped) {
      EXPECT_EQ(image_checksum(image), 0x20C5) << "byte " << k;
    } else {
      EXPECT_NE(image_checksum(image), 0x20C5) << "byte " << k;
    }
    // A changed checksum byte itself makes the image fail its test.
    EXPECT_EQ(image_checksum_ok(image), skipped && k != 416 && k != 417 ? 1 : 0) << "byte " << k;
  }
}

TEST(Checksum, SwappedBytesFailUnlessEqual) {
  uint8_t image[IMAGE_SIZE];
  worked_image(image);
  image[416] = 0x20;
  image[417] = 0xC5;
  EXPECT_EQ(image_checksum_ok(image), 0);

  // An image whose checksum has two equal bytes passes either way round.
  bool found = false;
  for (uint32_t v = 0; v < 0x10000 && !found; ++v) {
    image[20] = static_cast<uint8_t>(v & 0xFF);
    image[21] = static_cast<uint8_t>(v >> 8);
    uint16_t crc = image_checksum(image);
    found = (crc & 0xFF) == (crc >> 8);
  }
  ASSERT_TRUE(found);
  image_seal(image);
  std::swap(image[416], image[417]);
  EXPECT_EQ(image_checksum_ok(image), 1);
}

TEST(RadioBandCode, FromBand) {
  const uint8_t expect[][2] = {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 5},   {5, 7},
                               {6, 7}, {7, 8}, {14, 15}, {15, 16}, {255, 16}};
  for (const auto& e : expect) EXPECT_EQ(radio_band_code(e[0]), e[1]) << "band " << int{e[0]};
}

}  // namespace
