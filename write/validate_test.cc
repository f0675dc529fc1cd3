// The check before encoding: one row per rule, each refused with its line.
#include "write/validate.h"

#include "personality/band_range.h"
#include "personality/image.h"
#include "read/decode.h"
#include "write/encode.h"

#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

// An 8-channel VHF personality with channels 1 and 3 filled, valid as it is;
// records 9 on hold garbage that must never be looked at.
Personality valid_personality() {
  Personality p;
  // Zeroing first leaves every field not set below at 0. A frequency of 0 means that side is
  // unused, so channels 2 and 4 to 8 are valid as blank records.
  memset(p.bytes, 0, sizeof p.bytes);
  p.set_band(2);
  p.set_channel_count_code(1);
  p.set_cct_timer(15);
  // The frequencies are chosen to need both VHF steps: 155.00625 is 24801 steps of 6.25 kHz but
  // not a whole number of 5 kHz, while 150.005 below is 30001 steps of 5 kHz but not a whole
  // number of 6.25 kHz.
  ChannelRecord c = p.channel(0);
  c.set_rx_freq(155.0);
  c.set_tx_freq(155.00625);
  c.set_rx_squelch_type(SQUELCH_CODE_INVERTED);
  // The stored value is the code read as octal digits: 3 * 64 + 6 * 8 + 3 = 243.
  c.set_rx_squelch_value(243);  // code 363
  c.set_tx_squelch_type(SQUELCH_TONE);
  // Tones are stored in tenths of a hertz, so this is 409.5 Hz, the highest value accepted; one
  // more would be refused.
  c.set_tx_squelch_value(4095);
  ChannelRecord d = p.channel(2);
  d.set_rx_freq(173.99375);
  d.set_tx_freq(150.005);
  d.set_rx_squelch_type(SQUELCH_NONE);
  d.set_rx_squelch_value(60000);  // not used with no squelch
  // Channel records of 30 bytes start at byte 264, so the fill begins at 504, just past the eighth
  // record. If validation read past the channel count it would meet 0xFF bytes instead of harmless
  // zeros.
  for (uint16_t k = 264 + 8 * 30; k < PERSONALITY_SIZE; ++k) p.bytes[k] = 0xFF;
  return p;
}

TEST(ValidatePersonality, AcceptsAValidPersonality) {
  Personality p = valid_personality();
  // The buffer starts with text so that the test shows success writing an empty string, not merely
  // leaving the buffer alone.
  char message[VALIDATE_MESSAGE_SIZE] = "junk";
  EXPECT_EQ(validate_personality(p, message, sizeof message), 1);
  EXPECT_STREQ(message, "");
}

// One refusal: `change` is applied to a fresh valid_personality, and `line` is the exact text
// expected. Rows that end without a fourth value keep the band check on.
struct Rule {
  const char* name;
  // A std::function rather than a plain function pointer, because the rows for NaN and infinity
  // use lambdas that capture a value.
  std::function<void(Personality&)> change;
  const char* line;
  int any_frequency = 0;  // the encoding's own limits are seen past the band check
};

// The expected lines also fix the order of checks. Several rows leave a second fault behind, and
// the row passes only if the intended one is named first.
TEST(ValidatePersonality, RefusesEachRuleWithItsLine) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const Rule rules[] = {
      {"band", [](Personality& p) { p.set_band(6); }, "band 6 is not a band code (0 to 5)"},
      {"channel count code", [](Personality& p) { p.set_channel_count_code(3); },
       "channel count code 3 is not a channel count code (0 to 2)"},
      {"cct timer", [](Personality& p) { p.set_cct_timer(16); },
       "carrier control timer 16 is above 15 (7.5 minutes)"},
      {"squelch type", [](Personality& p) { p.channel(2).set_tx_squelch_type(4); },
       "channel 3: transmit squelch type 4 is not a squelch type (0 to 3)"},
      // A tone in the hertz a technician types, not the tenths stored.
      {"tone too high", [](Personality& p) {
         // 4455 tenths is 445.5 Hz, above the stored limit of 4095, and the message must convert
         // it back to hertz.
         p.channel(2).set_tx_squelch_type(SQUELCH_TONE);
         p.channel(2).set_tx_squelch_value(4455);
       },
       "channel 3: transmit tone 445.5 Hz is above 409.5 Hz"},
      {"squelch value", [](Personality& p) {
         // One above the limit. The expected line is about the range, so the range is tested
         // before the code table is consulted.
         p.channel(2).set_rx_squelch_type(SQUELCH_CODE);
         p.channel(2).set_rx_squelch_value(4096);
       },
       "channel 3: receive squelch value 4096 is above 4095"},
      {"code key", [](Personality& p) {
         // 999 is within 4095, so it passes the range test and is refused only by the table
         // lookup.
         p.channel(2).set_rx_squelch_type(SQUELCH_CODE);
         p.channel(2).set_rx_squelch_value(999);
       },
       "channel 3: receive digital code key 999 is not in the code table"},
      {"inverted code key 0", [](Personality& p) {
         // Channel 1 transmits with a tone in the base personality, so the type has to change too;
         // otherwise the value 0 would give the "no tone" line instead.
         p.channel(0).set_tx_squelch_type(SQUELCH_CODE_INVERTED);
         p.channel(0).set_tx_squelch_value(0);
       },
       "channel 1: transmit digital code key 0 is not in the code table"},
      {"tone of 0", [](Personality& p) { p.channel(0).set_tx_squelch_value(0); },
       "channel 1: transmit tone 0.0 Hz is no tone"},
      {"not a number", [nan](Personality& p) { p.channel(2).set_tx_freq(nan); },
       "channel 3: transmit frequency is not a finite number"},
      {"infinite", [inf](Personality& p) { p.channel(7).set_rx_freq(inf); },
       "channel 8: receive frequency is not a finite number"},
      {"negative", [](Personality& p) { p.channel(2).set_rx_freq(-155.0); },
       "channel 3: receive frequency -155.00000 MHz is negative"},
      {"vhf raster", [](Personality& p) { p.channel(2).set_tx_freq(155.0031); },
       "channel 3: transmit frequency 155.00310 MHz is not a whole number of 5 kHz or 6.25 kHz "
       "steps"},
      {"raster, digits beyond the fifth", [](Personality& p) { p.channel(2).set_rx_freq(155.0000001); },
       "channel 3: receive frequency 155.0000001 MHz is not a whole number of 5 kHz or 6.25 kHz "
       "steps"},
      {"low band raster", [](Personality& p) {
         // Channel 1 must be inside the low band on both sides for the raster fault to show.
         // 30.00625 MHz is 6001.25 steps of 5 kHz; the 6.25 kHz step that VHF accepts is not
         // accepted here. Channel 3 keeps its VHF frequencies, so this also shows that channel 1
         // is reported before it.
         p.set_band(0);
         p.channel(0).set_rx_freq(30.0);
         p.channel(0).set_tx_freq(30.00625);
       },
       "channel 1: transmit frequency 30.00625 MHz is not a whole number of 5 kHz steps"},
      {"uhf raster", [](Personality& p) {
         // 460.005 MHz is a whole number of 5 kHz steps (92001) but 73600.8 steps of 6.25 kHz, the
         // only step accepted in this band.
         p.set_band(4);
         p.channel(0).set_tx_freq(460.005);
         p.channel(0).set_rx_freq(460.0);
       },
       "channel 1: transmit frequency 460.00500 MHz is not a whole number of 6.25 kHz steps"},
      {"uhf raster, receive", [](Personality& p) {
         p.set_band(4);
         p.channel(0).set_tx_freq(460.0);
         p.channel(0).set_rx_freq(460.005);
       },
       "channel 1: receive frequency 460.00500 MHz is not a whole number of 6.25 kHz steps"},
      {"800 raster", [](Personality& p) {
         // 806.00625 MHz is 64480.5 steps of 12.5 kHz. The receive side stays at 155.0 MHz,
         // outside this band, so the expected line also shows that the transmit fault is named
         // first.
         p.set_band(5);
         p.channel(0).set_tx_freq(806.00625);
       },
       "channel 1: transmit frequency 806.00625 MHz is not a whole number of 12.5 kHz steps"},
      {"quotient", [](Personality& p) { p.channel(2).set_tx_freq(330.0); },
       "channel 3: transmit frequency 330.00000 MHz is too high for band VHF 150 - 174", 1},
      {"quotient, receive", [](Personality& p) { p.channel(2).set_rx_freq(250.0); },
       "channel 3: receive frequency 250.00000 MHz is too high for band VHF 150 - 174", 1},
      {"threshold", [](Personality& p) { p.channel(2).set_tx_freq(100.0); },
       "channel 3: transmit frequency 100.00000 MHz is too low for band VHF 150 - 174: it must be "
       "above 100.0 MHz", 1},
      {"threshold, receive", [](Personality& p) {
         // Transmit is moved inside the band so that the receive side is the one left to refuse.
         p.set_band(3);
         p.channel(0).set_tx_freq(410.0);
         p.channel(0).set_rx_freq(150.0);
       },
       "channel 1: receive frequency 150.00000 MHz is too low for band UHF 403 - 420: it must be "
       "above 182.2 MHz", 1},
      {"threshold, low band receive", [](Personality& p) {
         // The value equals the quoted threshold, which is exclusive, so it is refused. It is also
         // below the 29.0 MHz read-back limit, so the line shows that the threshold is tested
         // first.
         p.set_band(1);
         p.channel(0).set_tx_freq(46.5);
         p.channel(0).set_rx_freq(4.2);
       },
       "channel 1: receive frequency 4.20000 MHz is too low for band LB 42.0 - 50: it must be above "
       "4.2 MHz", 1},
      // Found by fuzzing: programmed as 116.10625 MHz, read back as no frequency.
      {"read back as none, VHF", [](Personality& p) { p.channel(0).set_rx_freq(33.90625); },
       "channel 1: receive frequency 33.90625 MHz is too low for band VHF 150 - 174: it must be at "
       "least 90.0 MHz", 1},
      {"read back as none, low band", [](Personality& p) {
         // 28.995 MHz is one 5 kHz step below the 29.0 MHz limit. The other frequencies are
         // cleared to 0, leaving this the only one in use.
         p.set_band(0);
         p.channel(0).set_tx_freq(0.0);
         p.channel(0).set_rx_freq(28.995);
         p.channel(2).set_tx_freq(0.0);
         p.channel(2).set_rx_freq(0.0);
       },
       "channel 1: receive frequency 28.99500 MHz is too low for band LB 29.7 - 42: it must be at "
       "least 29.0 MHz", 1},
  };
  for (const Rule& rule : rules) {
    // Each row starts from its own copy, so no change carries over into the next row.
    Personality p = valid_personality();
    rule.change(p);
    char message[VALIDATE_MESSAGE_SIZE];
    EXPECT_EQ(validate_personality(p, message, sizeof message, rule.any_frequency), 0) << rule.name;
    EXPECT_STREQ(message, rule.line) << rule.name;
  }
}

// A two-channel personality of `band` whose channel 1 has only `mhz` on one side.
Personality one_frequency(uint8_t band, bool transmit, double mhz) {
  Personality p;
  // The zeros matter: channel count code 0 means two channels, and the side not set below stays at
  // 0, which counts as unused and is not band checked.
  memset(p.bytes, 0, sizeof p.bytes);
  p.set_band(band);
  if (transmit) {
    p.channel(0).set_tx_freq(mhz);
  } else {
    p.channel(0).set_rx_freq(mhz);
  }
  return p;
}

TEST(ValidatePersonality, EveryEdgeOfEveryBandIsTakenBothWays) {
  for (uint8_t band = 0; band < BAND_COUNT; ++band) {
    for (const FrequencyRange& r : BAND_RANGES[band]) {
      // An upper edge of 0 marks an unfilled slot in the table row; without the skip, 0 MHz would
      // be tested as if it were a band edge.
      if (r.high == 0) continue;
      // The table holds tenths of a MHz, so an edge of 29.7 MHz is stored as 297. Both edges
      // belong to the range.
      for (double mhz : {r.low / 10.0, r.high / 10.0}) {
        for (bool transmit : {true, false}) {
          char message[VALIDATE_MESSAGE_SIZE];
          EXPECT_EQ(validate_personality(one_frequency(band, transmit, mhz), message, sizeof message), 1)
              << int(band) << " " << mhz << " " << transmit << ": " << message;
        }
      }
    }
  }
}

// A radio holding a channel at a band's edge reads back as the decoding's
// double, which may lie a last bit outside the edge: the band check compares
// what the radio holds, so the file radread saves is programmed again.
TEST(ValidatePersonality, AnEdgeReadBackFromARadioIsInTheBand) {
  // Counts the edges where the decoded double fails the plain comparison of frequency_in_band; the
  // assertion after the loops depends on it.
  int read_back_outside = 0;
  for (uint8_t band = 0; band < BAND_COUNT; ++band) {
    for (const FrequencyRange& r : BAND_RANGES[band]) {
      if (r.high == 0) continue;
      for (double mhz : {r.low / 10.0, r.high / 10.0}) {
        Personality p;
        memset(p.bytes, 0, sizeof p.bytes);
        p.set_band(band);
        p.channel(0).set_tx_freq(mhz);
        p.channel(0).set_rx_freq(mhz);
        uint8_t image[IMAGE_BUFFER_SIZE] = {};
        // encode_options runs first, being an argument of encode_channels. The image is sealed
        // only once the channels are in it, and decode_image must then accept it.
        encode_channels(p, image, encode_options(p, image));
        image_seal(image);
        Personality d;
        char message[VALIDATE_MESSAGE_SIZE];
        // An ASSERT, not an EXPECT, because the comparisons below mean nothing unless `d` was
        // decoded.
        ASSERT_EQ(decode_image(image, "12", d, message, sizeof message), 1) << message;
        // In the held_ functions below, the second argument is 0 for transmit and 1 for receive,
        // the opposite sense of `transmit` in check_band_frequency.
        const double tx = d.channel(0).tx_freq(), rx = d.channel(0).rx_freq();
        if (frequency_in_band(band, tx) == 0 || frequency_in_band(band, rx) == 0) ++read_back_outside;
        EXPECT_EQ(validate_personality(d, message, sizeof message), 1)
            << int(band) << " " << mhz << ": " << message;
        // Held alike with the edge: perconv --diff sees no difference.
        EXPECT_TRUE(held_alike(band, 0, tx, mhz) && held_alike(band, 1, rx, mhz)) << mhz;
      }
    }
  }
  // If every edge decoded to a double inside its band, the loops would pass without ever trying
  // the case this test exists for.
  EXPECT_GT(read_back_outside, 0) << "the case the check must take";
  // One step beyond an edge is still refused as held.
  EXPECT_EQ(held_in_band(5, 0, 825.0125), 0);
  // A difference of 1e-9 MHz is far smaller than the 0.0125 MHz step of this band.
  EXPECT_EQ(held_in_band(5, 0, 825.0 - 1e-9), 1);
  // These two literals are at most one double apart, so they must count as the same held
  // frequency; the next line moves a full 6.25 kHz step and must count as different.
  EXPECT_EQ(held_alike(4, 0, 458.025, 458.02500000000003), 1);
  EXPECT_EQ(held_alike(4, 0, 458.025, 458.03125), 0);
}

// One frequency on one side of channel 1, the other side unused, with the exact line expected from
// the band check.
struct BandCase {
  uint8_t band;
  bool transmit;
  double mhz;
  const char* line;
};

TEST(ValidatePersonality, RefusesFrequenciesOutsideTheBand) {
  // Rows such as 29.695 and 805.9875 lie a single raster step outside an edge. 825.0125 and
  // 850.9875 probe the gap between the two 800 ranges from either end.
  const BandCase cases[] = {
      {0, true, 29.695, "channel 1 transmit 29.69500 MHz is outside LB 29.7 - 42"},
      {0, false, 155.0, "channel 1 receive 155.00000 MHz is outside LB 29.7 - 42"},
      {0, false, 42.005, "channel 1 receive 42.00500 MHz is outside LB 29.7 - 42"},
      {1, false, 41.995, "channel 1 receive 41.99500 MHz is outside LB 42.0 - 50"},
      {1, true, 50.005, "channel 1 transmit 50.00500 MHz is outside LB 42.0 - 50"},
      {2, true, 140.0, "channel 1 transmit 140.00000 MHz is outside VHF 150 - 174"},
      {2, false, 149.99375, "channel 1 receive 149.99375 MHz is outside VHF 150 - 174"},
      {2, true, 174.005, "channel 1 transmit 174.00500 MHz is outside VHF 150 - 174"},
      {3, false, 402.99375, "channel 1 receive 402.99375 MHz is outside UHF 403 - 420"},
      {3, true, 460.0, "channel 1 transmit 460.00000 MHz is outside UHF 403 - 420"},
      {4, true, 449.99375, "channel 1 transmit 449.99375 MHz is outside UHF 450 - 470"},
      {4, false, 470.00625, "channel 1 receive 470.00625 MHz is outside UHF 450 - 470"},
      {5, false, 444.0, "channel 1 receive 444.00000 MHz is outside 800 806 - 825 or 851 - 870"},
      {5, true, 805.9875, "channel 1 transmit 805.98750 MHz is outside 800 806 - 825 or 851 - 870"},
      {5, true, 825.0125, "channel 1 transmit 825.01250 MHz is outside 800 806 - 825 or 851 - 870"},
      {5, false, 850.9875, "channel 1 receive 850.98750 MHz is outside 800 806 - 825 or 851 - 870"},
      {5, false, 870.0125, "channel 1 receive 870.01250 MHz is outside 800 806 - 825 or 851 - 870"},
      // Off the raster as well: quoted as given, not rounded onto a step.
      {2, true, 140.0031, "channel 1 transmit 140.00310 MHz is outside VHF 150 - 174"},
      {2, false, 174.0000001, "channel 1 receive 174.0000001 MHz is outside VHF 150 - 174"},
  };
  for (const BandCase& c : cases) {
    char message[VALIDATE_MESSAGE_SIZE];
    EXPECT_EQ(validate_personality(one_frequency(c.band, c.transmit, c.mhz), message, sizeof message), 0)
        << c.line;
    EXPECT_STREQ(message, c.line);
    // The same line from the check of one frequency, for channel 7.
    std::string seven = c.line;
    // "channel " is eight characters long, so index 8 is the channel digit.
    seven[8] = '7';  // not replace(8, 1, "7"): a false -Wrestrict of GCC 12 at -O3
    EXPECT_EQ(check_band_frequency(c.band, 7, c.transmit, c.mhz, message, sizeof message), 0);
    EXPECT_EQ(message, seven);
  }
}

// --any-frequency lifts the band check alone: what the encoding can hold goes
// through, what it cannot is still refused with its own line.
TEST(ValidatePersonality, AnyFrequencySkipsOnlyTheBandCheck) {
  char message[VALIDATE_MESSAGE_SIZE];
  // 155.0 MHz is far outside the low band but is 31000 whole steps of 5 kHz, so the encoding can
  // hold it.
  Personality p = one_frequency(0, false, 155.0);
  p.channel(0).set_tx_freq(155.0);
  EXPECT_EQ(validate_personality(p, message, sizeof message, 1), 1) << message;
  p = one_frequency(5, false, 444.0);
  EXPECT_EQ(validate_personality(p, message, sizeof message, 1), 1) << message;
  // With the band check on, this same value gives the "outside VHF" line; with it skipped, the
  // raster fault behind it appears.
  p = one_frequency(2, true, 140.0031);
  EXPECT_EQ(validate_personality(p, message, sizeof message, 1), 0);
  EXPECT_STREQ(message,
               "channel 1: transmit frequency 140.00310 MHz is not a whole number of 5 kHz or "
               "6.25 kHz steps");
  // 0 MHz lies outside VHF, yet it passes because 0 means the side is unused.
  EXPECT_EQ(check_band_frequency(2, 1, 1, 0.0, message, sizeof message), 1);
}

TEST(ValidatePersonality, NoFrequencyAndUnusedRecordsAreValid) {
  Personality p = valid_personality();
  p.channel(0).set_rx_freq(0.0);
  // Negative zero compares equal to 0.0, so it must count as unused and not as a negative
  // frequency.
  p.channel(0).set_tx_freq(-0.0);
  char message[VALIDATE_MESSAGE_SIZE];
  EXPECT_EQ(validate_personality(p, message, sizeof message), 1) << message;
  // With two channels, channel 3 is not used: its faults do not count.
  p.set_channel_count_code(0);
  // Both values would be refused in a channel in use: one is negative, the other is above squelch
  // type 3.
  p.channel(2).set_tx_freq(-1.0);
  p.channel(2).set_tx_squelch_type(77);
  EXPECT_EQ(validate_personality(p, message, sizeof message), 1) << message;
}

TEST(ValidatePersonality, LineIsCutToTheCallersBuffer) {
  Personality p = valid_personality();
  p.channel(2).set_tx_freq(155.0031);
  char buffer[12];
  // The filler shows whether anything is written past the size passed in.
  memset(buffer, 'x', sizeof buffer);
  // A size of 8 leaves room for the seven letters of "channel" and the NUL at index 7, so index 8
  // must be untouched.
  EXPECT_EQ(validate_personality(p, buffer, 8), 0);
  EXPECT_STREQ(buffer, "channel");
  EXPECT_EQ(buffer[8], 'x');
  // With a size of 0 there is no room even for the NUL, but the verdict must still be returned.
  EXPECT_EQ(validate_personality(p, buffer, 0), 0);
  EXPECT_EQ(buffer[8], 'x');
}

}  // namespace

// The limit is the decoding's, and a receive frequency at it reads back as itself.
TEST(ValidatePersonality, ReceiveLowerLimitIsTheDecodingsAndReadsBack) {
  int on_raster = 0;
  for (uint8_t band = 0; band < BAND_COUNT; ++band) {
    const double limit = receive_lower_limit(band);
    // The personality's band code is translated to the radio's own before the decoder's table is
    // asked. The comparison is exact, so the two limits must be the same double.
    EXPECT_EQ(limit, decode_band(radio_band_code(band))->receive_limit) << int(band);
    Personality p;
    memset(p.bytes, 0, sizeof p.bytes);
    p.set_band(band);
    p.channel(0).set_rx_freq(limit);
    char message[VALIDATE_MESSAGE_SIZE];
    // The limit lies below the band itself.
    if (validate_personality(p, message, sizeof message, 1) == 0) continue;  // off the band's raster
    uint8_t image[IMAGE_BUFFER_SIZE] = {};
    encode_channels(p, image, encode_options(p, image));
    image_seal(image);
    Personality d;
    ASSERT_EQ(decode_image(image, "", d, message, sizeof message), 1) << message;
    // The decoded double may differ from the limit in its last bits, so the comparison allows 1e-9
    // MHz.
    EXPECT_NEAR(d.channel(0).rx_freq(), limit, 1e-9) << int(band);
    ++on_raster;
  }
  // The skip inside the loop could otherwise hide every band. Band 3, for one, drops out there:
  // its receive threshold of 182.2 MHz is above the 90.0 MHz limit.
  EXPECT_GE(on_raster, 3);  // the low bands and VHF take their limit as a frequency
}
