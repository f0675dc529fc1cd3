// The decoding of a radio image into a personality: the option bytes of the
// header, and per channel the synthesizer and squelch words. It undoes the
// encoding of every image that radwrite writes.
#pragma once

#include <stdint.h>

#include "personality/personality.h"

// Band parameters of the decoding, for radio band codes 0 to 5 and 7.
struct DecodeBand {
  uint8_t multiplier;       // M
  uint8_t modulus;          // prescaler modulus P
  double starting_step;     // MHz, the step until a word names its own
  double receive_correction;  // MHz, added to a decoded receive frequency
  double receive_limit;     // MHz; a receive frequency below it becomes 0.0
};
// The parameters of `band_code`; null for 6 and 8 to 15, which no image of
// this radio family carries.
const DecodeBand* decode_band(uint8_t band_code);

// Writes the header fields of `p` (zeroed beforehand) from `image` (IMAGE_SIZE
// bytes) and `radio_version` (the radio's version text, NUL-terminated, at
// most 2 characters used; null or "" when the radio reported none), and sets
// `band_code` (0 to 15) and `count` (2, 8, 16, or 0 when byte 4 holds no
// valid count) for decode_channels. Returns 1; returns 0 and writes nothing
// when the image's radio band code is 6 or 8 to 15.
int decode_options(const uint8_t* image, const char* radio_version, Personality& p,
                   uint8_t& band_code, uint8_t& count);

// Writes channel records 0 to count - 1 of `p` (count at most 16) from the
// channel slots of `image`. A band code without parameters decodes nothing.
void decode_channels(const uint8_t* image, uint8_t band_code, uint8_t count, Personality& p);

// Writes the squelch values, types, tail eliminations and cct_enable of `r`
// from the squelch words of the slot at image byte `slot`.
void decode_squelch(const uint8_t* image, uint16_t slot, ChannelRecord r);

// The whole decoding into `p`, which is zeroed first. Returns 1; returns 0
// when the image is refused, with `p` all zero and one line saying why in
// `message` (`message_size` bytes including the NUL, cut to fit).
int decode_image(const uint8_t* image, const char* radio_version, Personality& p, char* message,
                 uint16_t message_size);
