// The check run before a personality is encoded: it refuses every personality
// that the encoding would turn into something other than what the file says.
#pragma once

#include <stdint.h>

#include "personality/personality.h"

// A message buffer of this size holds every line validate_personality writes.
constexpr uint16_t VALIDATE_MESSAGE_SIZE = 160;

// Checks the header and channel records 0 to count - 1 of `p` (records beyond
// the channel count are never looked at). Returns 1 when the personality is
// valid, with `message` set to "". Returns 0 when it is not, with one line
// (no newline) in `message` naming the first fault found: the field and, for a
// channel field, the channel number from 1, e.g. "channel 3 transmit 140.00000
// MHz is outside VHF 150 - 174" (with "; also channels 5, 9" when the band check
// refuses later channels too) or "channel 3: receive frequency 155.00310 MHz
// is not a whole number of 5 kHz or 6.25 kHz steps". Frequencies are quoted
// with the digits they have (frequency_text), never rounded onto a raster.
// With `any_frequency` not 0 the band check (check_band_frequency) is skipped;
// the limits of the encoding still hold.
// `message` is the caller's buffer of `message_size` bytes including the NUL;
// a longer line is cut to fit. Nothing is allocated.
int validate_personality(const Personality& p, char* message, uint16_t message_size,
                         int any_frequency = 0);

// The band check of one frequency of channel `channel` (from 1): 1 when `mhz`
// is 0 (that side unused) or inside an operating range of `band`
// (frequency_in_band); else 0 with "channel 3 transmit 140.00000 MHz is outside
// VHF 150 - 174" (or "receive" when `transmit` is 0) in `message`, cut to
// `message_size` bytes including the NUL.
int check_band_frequency(uint8_t band, uint8_t channel, int transmit, double mhz, char* message,
                         uint16_t message_size);

// The lowest receive frequency in MHz that the read program decodes as a
// frequency in `band` (29.0 in the low bands, 90.0 in the others); a lower one
// comes back from the radio as no frequency, so it is refused.
double receive_lower_limit(uint8_t band);
