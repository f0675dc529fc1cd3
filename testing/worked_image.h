// The worked radio image of the encoding's known answers: a VHF radio with two
// channels, timer code 3, flash display lights, channel 1 transmitting 155.0 MHz
// with a 100.0 Hz tone, squelch tail elimination and the carrier control timer,
// receiving 155.0 MHz with code key 23; checksum C5 20. The bytes are those the
// encoding's tables give for that personality.
#pragma once

#include <stdint.h>
#include <string.h>

#include "personality/image.h"

// Fills the IMAGE_SIZE bytes at `image` with the worked image.
inline void worked_image(uint8_t* image) {
  memset(image, 0, IMAGE_SIZE);
  const struct {
    uint16_t at;
    uint8_t value;
  } bytes[] = {{0, 0x34},   {1, 0x33},   {2, 0x01},   {4, 0x02},   {6, 0x07},   {7, 0x01},
               {256, 0x85}, {257, 0x72}, {258, 0x90}, {259, 0x17}, {260, 0x40}, {261, 0x0D},
               {262, 0xF2}, {263, 0x18}, {264, 0xE8}, {265, 0x33}, {416, 0xC5}, {417, 0x20}};
  for (const auto& b : bytes) image[b.at] = b.value;
}
