// The operating ranges of the bands, and their texts for messages.
#include "personality/band_range.h"

#include <stdio.h>
#include <string.h>

#include "personality/personality.h"

const FrequencyRange BAND_RANGES[BAND_COUNT][BAND_RANGES_PER_BAND] = {
    {{297, 420}, {0, 0}},      // LB 29.7 - 42
    {{420, 500}, {0, 0}},      // LB 42.0 - 50
    {{1500, 1740}, {0, 0}},    // VHF 150 - 174
    {{4030, 4200}, {0, 0}},    // UHF 403 - 420
    {{4500, 4700}, {0, 0}},    // UHF 450 - 470
    {{8060, 8250}, {8510, 8700}},  // 800: mobile transmit, repeater output
};

double range_edge_mhz(uint16_t units) { return units / 10.0; }

int frequency_in_band(uint8_t band, double mhz) {
  if (band >= BAND_COUNT) return 0;
  for (const FrequencyRange& r : BAND_RANGES[band]) {
    // x / 10.0 is the double nearest the decimal edge, as the literal would be.
    if (r.high != 0 && mhz >= r.low / 10.0 && mhz <= r.high / 10.0) return 1;
  }
  return 0;
}

void band_range_text(uint8_t band, char* text, uint16_t size) {
  if (size == 0) return;
  text[0] = 0;
  if (band >= BAND_COUNT) return;
  int used = snprintf(text, size, "%s", band_name(band));
  for (uint8_t k = 1; k < BAND_RANGES_PER_BAND && used >= 0 && used < size; ++k) {
    const FrequencyRange& r = BAND_RANGES[band][k];
    if (r.high == 0) continue;
    // Every edge of a further range is a whole number of MHz.
    used += snprintf(text + used, static_cast<size_t>(size - used), " or %u - %u",
                     static_cast<unsigned>(r.low / 10), static_cast<unsigned>(r.high / 10));
  }
}

void frequency_text(double mhz, char* text, uint16_t size) {
  if (size == 0) return;
  // Fifteen significant digits tell every decimal of up to fifteen digits from
  // its neighbours; the integer part takes its share of them.
  int integer_digits = 1;
  for (double m = mhz < 0 ? -mhz : mhz; m >= 10.0 && integer_digits < 15; m /= 10.0) {
    ++integer_digits;
  }
  int decimals = 15 - integer_digits;
  if (decimals < 5) decimals = 5;
  int n = snprintf(text, size, "%.*f", decimals, mhz);
  if (n < 0 || n >= size || strchr(text, '.') == nullptr) return;
  // Trailing zeros beyond the fifth decimal say nothing.
  char* point = strchr(text, '.');
  char* end = text + n;
  while (end > point + 6 && end[-1] == '0') --end;
  *end = 0;
}
