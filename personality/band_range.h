// The operating range of each band: the frequencies a radio of the band is built
// and licensed to use, for transmit and receive alike. One table, used by the
// check before encoding and by every program that lets a user enter a frequency.
#pragma once

#include <stdint.h>

// One range of frequencies, edges included, in units of 100 kHz (297 is 29.7 MHz).
struct FrequencyRange {
  uint16_t low;
  uint16_t high;  // 0: no such range
};

// A band has one range, or two (the 800 band: mobile transmit 806 - 825 and
// repeater output 851 - 870, which a radio also transmits on in talk-around).
constexpr uint8_t BAND_RANGES_PER_BAND = 2;

// BAND_RANGES[band][k], for band codes 0 to 5 (BAND_COUNT).
extern const FrequencyRange BAND_RANGES[][BAND_RANGES_PER_BAND];

// 1 when `mhz` lies inside one of the ranges of `band`, edges included; 0 when
// it does not (0.0, NaN and the infinities among them), or for a band code of 6
// or more.
int frequency_in_band(uint8_t band, double mhz);
// A range's edge in MHz (`units` of 100 kHz), the double nearest the decimal.
double range_edge_mhz(uint16_t units);

// The band's ranges as messages quote them: its name, then " or L - H" for each
// further range ("VHF 150 - 174", "800 806 - 825 or 851 - 870"). Writes at most
// `size` bytes including the NUL into `text`; "" for a band code of 6 or more.
void band_range_text(uint8_t band, char* text, uint16_t size);

// `mhz` with at least five decimals and as many more as the number needs to be
// told apart from its neighbours (up to 15 significant digits), so a value that
// came from a decimal text is quoted with the digits given: 140.0 gives
// "140.00000", 155.0031 "155.00310", 29.6999 "29.69990", 150.0000001
// "150.0000001". Writes at most `size` bytes including the NUL into `text`.
void frequency_text(double mhz, char* text, uint16_t size);
