// The band table and the texts that messages quote.
#include "personality/band_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "personality/personality.h"

namespace {

// Checks the band table at its edges and the texts built from it. The first test asks
// frequency_in_band about values on an edge and 0.00001 MHz beyond it; the others compare
// band_range_text and frequency_text with exact strings, including buffers too small for the full
// text.
TEST(BandRange, FrequenciesInAndOutOfEachBand) {
  struct Case {
    uint8_t band;
    double mhz;
    int in;
  };
  // 42.0 belongs to bands 0 and 1 alike, and 838.0 falls in the gap between the two ranges of band
  // 5.
  const Case cases[] = {
      {0, 29.7, 1}, {0, 42.0, 1}, {0, 29.69999, 0}, {0, 42.00001, 0},
      {1, 42.0, 1}, {1, 50.0, 1}, {1, 41.99999, 0}, {1, 50.00001, 0},
      {2, 150.0, 1}, {2, 174.0, 1}, {2, 149.99999, 0}, {2, 174.00001, 0},
      {3, 403.0, 1}, {3, 420.0, 1}, {3, 402.99999, 0}, {3, 420.00001, 0},
      {4, 450.0, 1}, {4, 470.0, 1}, {4, 449.99999, 0}, {4, 470.00001, 0},
      {5, 806.0, 1}, {5, 825.0, 1}, {5, 851.0, 1}, {5, 870.0, 1},
      {5, 805.99999, 0}, {5, 838.0, 0}, {5, 870.00001, 0}, {5, 460.0, 0},
      {2, 0.0, 0}, {2, -155.0, 0}, {6, 155.0, 0}, {255, 155.0, 0},
      {2, std::nan(""), 0}, {2, std::numeric_limits<double>::infinity(), 0},
  };
  for (const Case& c : cases) {
    // Without int() the uint8_t band would print as a character.
    EXPECT_EQ(frequency_in_band(c.band, c.mhz), c.in) << int(c.band) << " " << c.mhz;
  }
}

TEST(BandRange, RangeTexts) {
  const char* const expected[] = {"LB 29.7 - 42",  "LB 42.0 - 50",  "VHF 150 - 174",
                                  "UHF 403 - 420", "UHF 450 - 470", "800 806 - 825 or 851 - 870"};
  char text[40];
  for (uint8_t band = 0; band < BAND_COUNT; ++band) {
    band_range_text(band, text, sizeof text);
    EXPECT_STREQ(text, expected[band]);
  }
  band_range_text(6, text, sizeof text);
  EXPECT_STREQ(text, "");
  // Eight bytes hold seven characters and the NUL, so the text is cut within the first range.
  band_range_text(5, text, 8);
  EXPECT_STREQ(text, "800 806");
}

TEST(BandRange, FrequencyTextKeepsTheDigitsGiven) {
  struct Case {
    double mhz;
    const char* text;
  };
  const Case cases[] = {
      {140.0, "140.00000"},          {155.0031, "155.00310"},     {150.0000001, "150.0000001"},
      {29.6999, "29.69990"},         {869.9875, "869.98750"},     {155.00625, "155.00625"},
      {0.0, "0.00000"},              {-155.0, "-155.00000"},      {4.2, "4.20000"},
      {173.999999999, "173.999999999"}, {123456.789, "123456.78900"},
  };
  for (const Case& c : cases) {
    char text[32];
    frequency_text(c.mhz, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.mhz;
  }
  char small[6];
  // The full text does not fit, so frequency_text returns before trimming zeros and leaves five
  // characters.
  frequency_text(140.0, small, sizeof small);
  EXPECT_STREQ(small, "140.0");
}

}  // namespace
