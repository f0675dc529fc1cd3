// The encoding of a personality into the radio image: the option bytes of the
// header, and per channel the synthesizer and squelch words. All arithmetic is
// in IEEE doubles with every truncation toward zero, so the image is the same
// on every target. The encoding reports nothing: run validate_personality first.
#pragma once

#include <stdint.h>

#include "personality/personality.h"

// Fills the header bytes of `image` (IMAGE_SIZE bytes, all zero beforehand)
// from `p` and returns the radio band code (0 to 15, or 16 for a band of 15
// or more), which encode_channels needs.
uint8_t encode_options(const Personality& p, uint8_t* image);

// Fills the channel slots of `image` for channel records 0 to count - 1 of `p`
// (count 2, 8 or 16 by channel_count_code), for radio band code `band_code`.
// A channel count code above 2 or a band code of 8 or more encodes no channel.
// A receive or transmit frequency that is not encoded (0.0, at or below the
// band's threshold, or of 2^31 steps or more) leaves its synthesizer word 0.
// In VHF a frequency on neither raster is encoded with the step of the most
// recent one of this call that was on a raster; before there is one, it is not
// encoded.
void encode_channels(const Personality& p, uint8_t* image, uint8_t band_code);

// Fills both squelch words of the slot at image byte `slot` from record `r`,
// and the low-tone flag in the slot's transmit synthesizer word.
void encode_squelch(ConstChannelRecord r, uint8_t* image, uint16_t slot);

// 1 when image byte `at` is one that encode_options or encode_channels sets for
// a radio of `channels` channels (the option bytes 0, 1, 2, 4, 6 and 7 and the
// slots of the channels), else 0. The checksum bytes are not among them.
int encoded_byte(uint16_t at, uint8_t channels);

// Copies every byte of `radio` (IMAGE_SIZE bytes, the radio's own image) that a
// personality of `channels` channels does not encode into `image` and seals it
// again: what the personality sets is the personality's, the rest the radio's.
void keep_radio_bytes(uint8_t* image, const uint8_t* radio, uint8_t channels);

// 1 when x is a whole multiple of step s within 2e-11 of a step, else 0.
// Not-a-number and infinities are never on a raster.
int on_raster(double x, double s);

// Band parameters of the encoding, for radio band codes 0 to 7.
struct EncodeBand {
  double receive_offset;  // MHz, added to the receive frequency
  double step;            // MHz; for VHF the 5 kHz step, the other is chosen per word
  double multiplier;
  double modulus;         // prescaler modulus P, 64.0 or 128.0
  uint8_t reference;      // reference code for the step above
  bool vhf;               // step chosen per frequency between 5 kHz and 6.25 kHz
};
// The parameters of `band_code`; null for a code of 8 or more.
const EncodeBand* encode_band(uint8_t band_code);

// The encoding threshold (MHz): a frequency (after the receive offset) is
// encoded only when it is above this; 25.0 for `band` 0 and 1, else 100.0.
double encode_threshold(uint8_t band);

// Frequency `mhz` of a channel of personality band `band` as the radio holds
// it: the whole synthesizer steps encode_word makes of it (the receive offset
// added when `receive`), in `*steps`, with their size in `*step`. Returns 0,
// and sets nothing, when it has no steps: VHF off both rasters, a band code of 6
// or more, not a finite number. Two frequencies the radio holds alike have the
// same steps.
int held_steps(uint8_t band, int receive, double mhz, double* steps, double* step);
// 1 when `mhz` lies in an operating range of `band` (band_range.h) as the radio
// holds it: its steps between those of the range's edges, so that a frequency
// read back from a radio at an edge is never outside for its last bit. Without
// steps, as frequency_in_band.
int held_in_band(uint8_t band, int receive, double mhz);
// 1 when the radio holds `a` and `b` alike (both as frequencies of `band`).
int held_alike(uint8_t band, int receive, double a, double b);

// `x` truncated toward zero, exactly, for every finite double; NaN and the
// infinities come back unchanged. Needs no 64-bit integers and no math library.
double truncate_toward_zero(double x);

// Constants of the encoding.
constexpr double STEP_5_KHZ = 0.005;
constexpr double STEP_6_25_KHZ = 0.00625;
constexpr double ROUNDING_ALLOWANCE = 0.000005;
constexpr double RASTER_TOLERANCE = 2e-11;
constexpr double TX_HIGH_LIMIT = 851.0;   // MHz; at or above it the transmit word carries 0x10
constexpr uint16_t LOW_TONE_LIMIT = 1180; // tenths of Hz; a transmit tone below it sets 0x08
