// The encoding of a personality into the radio image, against the worked
// words and the worked image.
#include "write/encode.h"

#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <limits>

#include "personality/image.h"
#include "testing/worked_image.h"

namespace {

// Checks the encoder byte by byte, both on whole personalities and on its arithmetic helpers. Most
// tests start from an all-zero personality, set a few fields and encode it into a cleared image,
// so any byte that is not zero must come from those fields. The tables hold expected bytes as
// literals rather than computing them, which keeps the tests independent of the encoder's own
// arithmetic. Slots start at byte 256 and take 10 bytes each.
Personality blank(uint8_t band, uint8_t count_code = 0) {
  Personality p;
  memset(p.bytes, 0, sizeof p.bytes);
  p.set_band(band);
  p.set_channel_count_code(count_code);
  return p;
}

void encode(const Personality& p, uint8_t* image) {
  // Callers pass an uninitialized array, and the encoder ORs into the words, so leftovers would
  // show up in the result.
  memset(image, 0, IMAGE_SIZE);
  // encode_options runs first, as an argument, so the header is written before any channel. The
  // image is not sealed here.
  encode_channels(p, image, encode_options(p, image));
}

struct WordRow {
  uint8_t band;
  double freq;
  uint8_t rx[3];
  uint8_t tx[3];
};

// Each frequency as both receive and transmit frequency of channel 1.
TEST(EncodeChannels, SynthesizerWordTable) {
  // The last row traced for transmit: 851.0125 MHz is 68081 steps of 12.5 kHz, q 531 and r 113.
  // Bit 9 of q gives 0x80, the 851 MHz flag 0x10 and the reference 0x06, together 0x96; the rest
  // of q and r give 09 F1.
  const WordRow rows[] = {
      {0, 30.0, {0x05, 0x4F, 0x30}, {0x05, 0x2E, 0xB0}},
      {1, 46.5, {0x05, 0x69, 0x14}, {0x05, 0x48, 0x94}},
      {2, 155.0, {0x85, 0x72, 0x90}, {0x05, 0xF2, 0x18}},
      {2, 155.00625, {0x86, 0x28, 0x81}, {0x06, 0xC1, 0xA1}},
      {4, 460.0, {0x06, 0xEC, 0x20}, {0x86, 0x1F, 0x80}},
      {5, 806.0125, {0x06, 0xE2, 0x31}, {0x06, 0xFB, 0xE1}},
      {5, 851.0125, {0x06, 0xF0, 0x41}, {0x96, 0x09, 0xF1}},
  };
  for (const WordRow& row : rows) {
    Personality p = blank(row.band);
    p.channel(0).set_rx_freq(row.freq);
    p.channel(0).set_tx_freq(row.freq);
    uint8_t image[IMAGE_SIZE];
    encode(p, image);
    SCOPED_TRACE(testing::Message() << "band " << int{row.band} << " " << row.freq << " MHz");
    EXPECT_EQ(memcmp(image + 256, row.rx, 3), 0);
    EXPECT_EQ(memcmp(image + 261, row.tx, 3), 0);
    // The squelch words of slot 0, receive at 259 and transmit at 264, stay empty since no squelch
    // type is set.
    EXPECT_EQ(image[259] | image[260] | image[264] | image[265], 0);
    for (uint16_t k = 266; k < IMAGE_SIZE; ++k) ASSERT_EQ(image[k], 0) << "byte " << k;
  }
}

TEST(EncodeChannels, WorkedImage) {
  Personality p = blank(2, 0);
  p.set_cct_timer(4);
  p.set_flash_display_lights(1);
  // Writes through to `p`, so the setters below change the personality that is encoded.
  ChannelRecord c = p.channel(0);
  c.set_rx_freq(155.0);
  c.set_tx_freq(155.0);
  c.set_tx_squelch_type(SQUELCH_TONE);
  // 100.0 Hz lies below LOW_TONE_LIMIT, so the transmit synthesizer word must also carry the
  // low-tone flag.
  c.set_tx_squelch_value(1000);
  c.set_tx_ste(1);
  c.set_cct_enable(1);
  c.set_rx_squelch_type(SQUELCH_CODE);
  c.set_rx_squelch_value(23);
  uint8_t image[IMAGE_SIZE];
  memset(image, 0, IMAGE_SIZE);
  EXPECT_EQ(encode_options(p, image), 3);
  encode_channels(p, image, 3);
  // The expected image includes the checksum, so the image has to be sealed before the comparison.
  image_seal(image);

  uint8_t expect[IMAGE_SIZE] = {};
  worked_image(expect);
  for (uint16_t k = 0; k < IMAGE_SIZE; ++k) EXPECT_EQ(image[k], expect[k]) << "byte " << k;
}

TEST(EncodeOptions, HeaderBytes) {
  struct Row {
    uint8_t band, timer, display, channel_lights, count_code;
    uint8_t byte1, byte2, byte4, code;
  };
  // Byte 1 joins band code and timer: band 2 has code 3 and timer 15 is stored as 14, hence 0x3E,
  // while timer 0 stores 0xF. Display values 7 and 9 in the fourth row show that any nonzero
  // setting counts as on.
  const Row rows[] = {
      {0, 0, 0, 0, 0, 0x0F, 0, 2, 0},     {1, 1, 1, 0, 1, 0x10, 1, 8, 1},
      {2, 15, 0, 1, 2, 0x3E, 2, 16, 3},   {3, 2, 7, 9, 0, 0x41, 3, 2, 4},
      {4, 8, 0, 0, 1, 0x57, 0, 8, 5},     {5, 0, 1, 1, 2, 0x7F, 3, 16, 7},
      {5, 4, 0, 0, 3, 0x73, 0, 0, 7},  // no channel count
      {6, 0, 0, 0, 0, 0x7F, 0, 2, 7},  // band 6 would share the 800 band's code
  };
  for (const Row& r : rows) {
    Personality p = blank(r.band, r.count_code);
    p.set_cct_timer(r.timer);
    p.set_flash_display_lights(r.display);
    p.set_flash_channel_lights(r.channel_lights);
    uint8_t image[IMAGE_SIZE] = {};
    EXPECT_EQ(encode_options(p, image), r.code);
    EXPECT_EQ(image[0], 0x34);
    EXPECT_EQ(image[1], r.byte1) << "band " << int{r.band} << " timer " << int{r.timer};
    EXPECT_EQ(image[2], r.byte2);
    EXPECT_EQ(image[3], 0);
    EXPECT_EQ(image[4], r.byte4);
    EXPECT_EQ(image[5], 0);
    EXPECT_EQ(image[6], 7);
    EXPECT_EQ(image[7], 1);
    // The header step must leave the slots and the checksum alone.
    for (uint16_t k = 8; k < IMAGE_SIZE; ++k) ASSERT_EQ(image[k], 0) << "byte " << k;
  }
}

TEST(EncodeSquelch, WordsAndFlags) {
  struct Row {
    uint16_t rx_type, rx_value, rx_ste, tx_type, tx_value, tx_ste, cct;
    uint8_t rx_low, rx_high, tx_low, tx_high, tx_synth0;
  };
  // In the second row 1179 is 0x49B: low byte 9B, and high byte 04 with STE 0x20 and CCT 0x10
  // makes 34. The last two rows show that these flags are set even where no squelch word is
  // written.
  const Row rows[] = {
      {1, 23, 0, 2, 0x1FF, 0, 0, 0x17, 0x40, 0xFF, 0xC1, 0},
      {3, 1000, 1, 3, 1179, 1, 1, 0xE8, 0x23, 0x9B, 0x34, 0x08},  // low transmit tone
      {3, 1000, 0, 3, 1180, 0, 0, 0xE8, 0x03, 0x9C, 0x04, 0},     // 118.0 Hz is not low
      {0, 1234, 1, 0, 99, 0, 5, 0, 0x20, 0, 0x10, 0},             // no squelch: value unused
      {4, 23, 0, 9, 23, 7, 0, 0, 0, 0, 0x20, 0},                  // unknown types: no word
  };
  for (const Row& r : rows) {
    Personality p = blank(2);
    ChannelRecord c = p.channel(1);
    c.set_rx_squelch_type(r.rx_type);
    c.set_rx_squelch_value(r.rx_value);
    c.set_rx_ste(r.rx_ste);
    c.set_tx_squelch_type(r.tx_type);
    c.set_tx_squelch_value(r.tx_value);
    c.set_tx_ste(r.tx_ste);
    c.set_cct_enable(r.cct);
    uint8_t image[IMAGE_SIZE] = {};
    // The cast picks the const overload of channel(), which gives the ConstChannelRecord that
    // encode_squelch takes. Byte 266 is the start of slot 1.
    encode_squelch(static_cast<const Personality&>(p).channel(1), image, 266);
    SCOPED_TRACE(testing::Message() << "rx type " << r.rx_type << " tx type " << r.tx_type);
    // The layout of a slot: receive synthesizer in bytes 0 to 2, receive squelch in 3 and 4,
    // transmit synthesizer in 5 to 7, transmit squelch in 8 and 9.
    const uint8_t expect[10] = {0, 0, 0, r.rx_low, r.rx_high, r.tx_synth0, 0, 0, r.tx_low, r.tx_high};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(image[266 + k], expect[k]) << "slot byte " << k;
  }
}

TEST(EncodeChannels, EmptyChannelsAndHighTransmitFlag) {
  for (uint8_t band = 0; band < 6; ++band) {
    // Count code 2 means 16 channels, so the empty records are encoded too. Their receive
    // frequency of 0.0 plus the offset, at most 82.2, stays under the threshold of its band.
    Personality p = blank(band, 2);
    p.channel(3).set_tx_freq(851.0);
    uint8_t image[IMAGE_SIZE];
    encode(p, image);
    for (uint16_t k = IMAGE_SLOTS; k < IMAGE_CRC; ++k) {
      // The first transmit byte of slot 3. Its other bits and the two bytes after it depend on the
      // band's step and modulus, so only the flag is checked.
      if (k == 256 + 30 + 5) {
        EXPECT_EQ(image[k] & 0x10, 0x10) << "band " << int{band};
      } else if (k != 256 + 30 + 6 && k != 256 + 30 + 7) {
        EXPECT_EQ(image[k], 0) << "band " << int{band} << " byte " << k;
      }
    }
  }
}

TEST(EncodeChannels, ThresholdsLeaveWordsEmpty) {
  // Low band: 4.2 + 20.8 is not above 25.0, 4.3 + 20.8 is; UHF: 182.2 - 82.2
  // is not above 100.0. A transmit frequency of 100.0 in VHF is not encoded.
  struct Row {
    uint8_t band;
    double rx, tx;
    bool rx_encoded, tx_encoded;
  };
  // Each encoded value is the first raster step above the threshold, such as 25.005 in low band,
  // so a comparison that is off by a single step fails here.
  const Row rows[] = {{0, 4.2, 25.0, false, false}, {0, 4.3, 25.005, true, true},
                      {4, 182.2, 100.0, false, false}, {4, 182.20625, 100.00625, true, true},
                      {2, 17.8, 100.0, false, false}, {2, 17.805, 100.005, true, true}};
  for (const Row& r : rows) {
    Personality p = blank(r.band);
    p.channel(0).set_rx_freq(r.rx);
    p.channel(0).set_tx_freq(r.tx);
    uint8_t image[IMAGE_SIZE];
    encode(p, image);
    // An encoded word cannot come out as zero in these bands, because its first byte holds a
    // nonzero reference code.
    EXPECT_EQ((image[256] | image[257] | image[258]) != 0, r.rx_encoded) << r.rx;
    EXPECT_EQ((image[261] | image[262] | image[263]) != 0, r.tx_encoded) << r.tx;
  }
}

TEST(EncodeChannels, VhfStepCarriesOverToAnOffRasterFrequency) {
  Personality p = blank(2);
  // Nothing is on a raster yet: the off-raster receive frequency stays empty.
  p.channel(0).set_rx_freq(155.0031);
  // 237.20625 MHz is on the 6.25 kHz raster only; the off-raster transmit
  // frequency after it takes that step: N 24800.496, Q 387, R 32.
  p.channel(1).set_rx_freq(155.00625);
  // Channel 0's empty transmit frequency had set the step to 5 kHz in between, so the 0x06
  // expected here proves that the latest choice counts, not the first. The fraction .496 is
  // dropped: the on-raster 155.00625 makes 24801 steps and remainder 33, this one 24800 and 32.
  p.channel(1).set_tx_freq(155.0031);
  uint8_t image[IMAGE_SIZE];
  encode(p, image);
  const uint8_t empty[3] = {0, 0, 0};
  const uint8_t rx1[3] = {0x86, 0x28, 0x81};
  const uint8_t tx1[3] = {0x06, 0xC1, 0xA0};
  EXPECT_EQ(memcmp(image + 256, empty, 3), 0);
  EXPECT_EQ(memcmp(image + 266, rx1, 3), 0);
  EXPECT_EQ(memcmp(image + 271, tx1, 3), 0);
}

TEST(EncodeChannels, NoBandOrNoCountEncodesNoChannel) {
  // Each pair breaks one condition and keeps the other valid: the first two have a band without
  // encoding parameters, the last two a count code without channels.
  for (const auto& [band, code] : {std::pair<uint8_t, uint8_t>{7, 0}, {200, 2}, {2, 3}, {2, 255}}) {
    Personality p = blank(band, code);
    for (uint8_t i = 0; i < CHANNEL_RECORDS; ++i) {
      p.channel(i).set_rx_freq(155.0);
      p.channel(i).set_tx_freq(155.0);
      p.channel(i).set_tx_squelch_type(SQUELCH_TONE);
      // A low tone would leave marks in both the squelch and the synthesizer word, so this also
      // shows that skipped channels get no squelch.
      p.channel(i).set_tx_squelch_value(1000);
    }
    // Zeroed here because encode() clears only IMAGE_SIZE bytes, while the loop below reads up to
    // IMAGE_BUFFER_SIZE.
    uint8_t image[IMAGE_BUFFER_SIZE] = {};
    encode(p, image);
    for (uint16_t k = IMAGE_SLOTS; k < IMAGE_BUFFER_SIZE; ++k) {
      ASSERT_EQ(image[k], 0) << "band " << int{band} << " code " << int{code} << " byte " << k;
    }
  }
}

TEST(EncodeChannels, OutOfRangeFrequenciesStayEmpty) {
  const double inf = std::numeric_limits<double>::infinity();
  // The values fail at different points: 1e30 has too many steps, the infinities and NaN are on no
  // raster and so never get a VHF step, and -155.0 is below the threshold.
  for (double f : {1e30, inf, -inf, std::nan(""), -155.0}) {
    Personality p = blank(2);
    p.channel(0).set_rx_freq(f);
    p.channel(0).set_tx_freq(f);
    uint8_t image[IMAGE_SIZE];
    encode(p, image);
    // Only the 851 MHz flag may show for a huge transmit frequency.
    EXPECT_EQ(image[256] | image[257] | image[258] | image[262] | image[263], 0) << f;
    EXPECT_EQ(image[261] & ~0x10, 0) << f;
  }
}

TEST(OnRaster, WholeMultiplesWithinTolerance) {
  struct Row {
    double x, s;
    int expect;
  };
  // The rows around 1000 sit on either side of the tolerance of 2e-11: an error of 1e-11 passes
  // and one of 3e-11 does not, from above and from below. 5e15 + 1 is past 2^52, where every
  // double is whole.
  const Row rows[] = {
      {155.0, 0.005, 1},          {155.00625, 0.005, 0},      {155.00625, 0.00625, 1},
      {237.2, 0.005, 1},          {237.20625, 0.00625, 1},    {237.20625, 0.005, 0},
      {0.0, 0.005, 1},            {-3.0, 1.0, 1},             {1000.00000000001, 1.0, 1},
      {1000.00000000003, 1.0, 0}, {999.99999999999, 1.0, 1},  {999.99999999997, 1.0, 0},
      {-999.99999999999, 1.0, 1}, {0.5, 1.0, 0},              {5e15 + 1, 1.0, 1},
      {std::nan(""), 0.005, 0},   {std::numeric_limits<double>::infinity(), 0.005, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(on_raster(r.x, r.s), r.expect) << r.x << " / " << r.s;
}

TEST(TruncateTowardZero, AnyFiniteDouble) {
  // The large values lie at the limits of the algorithm: just below and just above 2^31, where the
  // split begins, and the last double below 2^52 that still has a fraction.
  const double cases[][2] = {{2.75, 2.0},
                             {-2.75, -2.0},
                             {0.999, 0.0},
                             {2147483647.5, 2147483647.0},
                             {2147483648.5, 2147483648.0},
                             {-3000000000.25, -3000000000.0},
                             {4503599627370495.5, 4503599627370495.0},
                             {1e300, 1e300}};
  for (const auto& c : cases) EXPECT_EQ(truncate_toward_zero(c[0]), c[1]) << c[0];
  // Kept out of the table because NaN is not equal to itself, so EXPECT_EQ could not pass.
  EXPECT_TRUE(std::isnan(truncate_toward_zero(std::nan(""))));
}

}  // namespace
