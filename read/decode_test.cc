// The decoding of radio images into personalities, against the worked words
// and image, and the round trip with the encoding over many personalities.
#include "read/decode.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>

#include "personality/image.h"
#include "write/encode.h"
#include "write/validate.h"
#include "testing/worked_image.h"

namespace {

// An image of radio band code `c` with two channels and nothing else.
void blank_image(uint8_t* image, uint8_t c, uint8_t count = 2) {
  memset(image, 0, IMAGE_SIZE);
  image[0] = 0x34;
  // The low half of the byte stays 0, which decodes as a timer of 1, not as a disabled one.
  image[1] = static_cast<uint8_t>(c << 4);
  image[4] = count;
}

Personality decode(const uint8_t* image, const char* version = "") {
  Personality p;
  char message[96];
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. The record needs no clearing here, since decode_image zeroes it.
  EXPECT_EQ(decode_image(image, version, p, message, sizeof message), 1) << message;
  return p;
}

struct WordRow {
  uint8_t c;
  uint8_t word[3];
  bool receive;
  double freq;
};

TEST(DecodeChannels, SynthesizerWordTable) {
  // In the first row Q is 0x4F * 2 = 158 and the remainder 48, so N = 158 * 64 + 48 = 10160, which
  // is 50.8 MHz at 5 kHz, less 20.8 gives 30.0. The last row shows the multiplier: N = 531 * 128 +
  // 113 = 68081, times 2 times 0.00625 gives 851.0125.
  const WordRow rows[] = {
      {0, {0x05, 0x4F, 0x30}, true, 30.0},      {0, {0x05, 0x2E, 0xB0}, false, 30.0},
      {3, {0x85, 0x72, 0x90}, true, 155.0},     {3, {0x06, 0xC1, 0xA1}, false, 155.00625},
      {5, {0x06, 0xEC, 0x20}, true, 460.0},     {5, {0x86, 0x1F, 0x80}, false, 460.0},
      {7, {0x06, 0xE2, 0x31}, true, 806.0125},  {7, {0x96, 0x09, 0xF1}, false, 851.0125},
  };
  for (const WordRow& row : rows) {
    uint8_t image[IMAGE_SIZE];
    blank_image(image, row.c);
    // Slot 0 starts at byte 256 and its transmit word lies 5 bytes further on. The word not
    // written stays empty and must decode to 0.0.
    memcpy(image + 256 + (row.receive ? 0 : 5), row.word, 3);
    Personality p = decode(image);
    SCOPED_TRACE(testing::Message() << "code " << int{row.c} << " " << row.freq << " MHz");
    EXPECT_NEAR(p.channel(0).rx_freq(), row.receive ? row.freq : 0.0, 1e-9);
    EXPECT_NEAR(p.channel(0).tx_freq(), row.receive ? 0.0 : row.freq, 1e-9);
  }
}

TEST(DecodeOptions, HeaderBytes) {
  struct Row {
    uint8_t byte1, byte2, byte4;
    uint8_t band, timer, display, channel_lights, count_code, count;
  };
  // Byte 0x33 is radio code 3 with timer 3, so band 2 and a stored timer of 4, while a low half of
  // 0xF gives timer 0. Flag byte 0xFC sets all bits except the two flags and must light neither.
  // Counts 4 and 0 are not valid and give count 0.
  const Row rows[] = {
      {0x33, 0x01, 2, 2, 4, 1, 0, 0, 2},  {0x7F, 0x02, 8, 5, 0, 0, 1, 1, 8},
      {0x20, 0x03, 16, 2, 1, 1, 1, 2, 16}, {0x0E, 0xFC, 4, 0, 15, 0, 0, 0, 0},
      {0x1F, 0x00, 0, 1, 0, 0, 0, 0, 0},  {0x40, 0x00, 2, 3, 1, 0, 0, 0, 2},
      {0x5F, 0x00, 2, 4, 0, 0, 0, 0, 2},
  };
  for (const Row& r : rows) {
    uint8_t image[IMAGE_SIZE] = {};
    image[1] = r.byte1;
    image[2] = r.byte2;
    image[4] = r.byte4;
    Personality p;
    // decode_options sets the light flags but never clears them, so the record has to start at
    // zero.
    memset(p.bytes, 0, sizeof p.bytes);
    // 0xEE is neither a band code nor a count, so a value that was never written would show.
    uint8_t code = 0xEE;
    uint8_t count = 0xEE;
    ASSERT_EQ(decode_options(image, "", p, code, count), 1);
    SCOPED_TRACE(testing::Message() << "byte 1 " << std::hex << int{r.byte1});
    EXPECT_EQ(code, r.byte1 >> 4);
    EXPECT_EQ(count, r.count);
    EXPECT_EQ(p.band(), r.band);
    EXPECT_EQ(p.cct_timer(), r.timer);
    EXPECT_EQ(p.flash_display_lights(), r.display);
    EXPECT_EQ(p.flash_channel_lights(), r.channel_lights);
    EXPECT_EQ(p.channel_count_code(), r.count_code);
  }
}

TEST(DecodeOptions, RadioSoftwareFromTheVersionText) {
  struct Row {
    const char* version;
    uint8_t expect[4];  // bytes 16 to 19
  };
  const Row rows[] = {{"13", {'1', '.', '3', 0}},
                      {"1", {'1', '.', 0, 0}},
                      {"", {0, '.', 0, 0}},
                      {nullptr, {0, '.', 0, 0}},
                      {"1234", {'1', '.', '2', 0}}};  // never beyond byte 18
  for (const Row& r : rows) {
    uint8_t image[IMAGE_SIZE];
    blank_image(image, 3);
    Personality p = decode(image, r.version);
    // Comparing four bytes includes byte 19, which must stay 0 even for the longest version text.
    EXPECT_EQ(memcmp(p.bytes + 16, r.expect, 4), 0) << (r.version ? r.version : "null");
  }
}

TEST(DecodeImage, WorkedImage) {
  uint8_t image[IMAGE_SIZE] = {};
  worked_image(image);
  Personality p = decode(image, "12");

  Personality expect;
  // Whatever is not set below is expected to be 0, so the byte comparison at the end also catches
  // stray writes.
  memset(expect.bytes, 0, sizeof expect.bytes);
  expect.set_cct_timer(4);
  expect.set_band(2);
  expect.set_flash_display_lights(1);
  // Three bytes without the NUL, because the field is followed directly by the radio text.
  memcpy(expect.radio_software(), "1.2", 3);
  ChannelRecord c = expect.channel(0);
  // The frequencies are copied from the result because computed doubles may differ from 155.0 in
  // their last bits, which would fail the byte comparison. Their values are checked separately
  // below, with a tolerance.
  c.set_rx_freq(p.channel(0).rx_freq());
  c.set_tx_freq(p.channel(0).tx_freq());
  c.set_rx_squelch_type(SQUELCH_CODE);
  c.set_rx_squelch_value(23);
  c.set_tx_squelch_type(SQUELCH_TONE);
  c.set_tx_squelch_value(1000);
  c.set_tx_ste(1);
  c.set_cct_enable(1);
  EXPECT_NEAR(p.channel(0).rx_freq(), 155.0, 1e-9);
  EXPECT_NEAR(p.channel(0).tx_freq(), 155.0, 1e-9);
  for (uint16_t k = 0; k < PERSONALITY_SIZE; ++k) EXPECT_EQ(p.bytes[k], expect.bytes[k]) << "byte " << k;
}

// A synthesizer word with reference code `r`, quotient `q` and remainder `rem`.
void put_word(uint8_t* at, uint8_t r, uint16_t q, uint8_t rem) {
  // The reverse of decode_word. Reference 5, Q 741 and remainder 16 give 85 72 90: bit 9 of Q
  // becomes 0x80 of the first byte, bits 8 to 1 fill the second, and bit 0 is the top bit of the
  // third. A remainder above 127 would spill into that bit.
  at[0] = static_cast<uint8_t>(((q & 0x200) >> 2) | r);
  at[1] = static_cast<uint8_t>((q & 0x1FE) >> 1);
  at[2] = static_cast<uint8_t>(((q & 1) << 7) | rem);
}

TEST(DecodeChannels, LimitsEmptyWordsAndTheCarriedStep) {
  uint8_t image[IMAGE_SIZE];
  // Band code 0 starts at a step of 5 kHz. All words share one image and one decoding, because the
  // carried step depends on the slots before.
  blank_image(image, 0, 8);
  // Channel 1: receive N 9940 (49.7 - 20.8 = 28.9, below 29.0), transmit empty.
  put_word(image + 256, 5, 155, 20);
  // Channel 2: receive empty, transmit N 10000 at 5 kHz: 50.0 with no limit.
  put_word(image + 266 + 5, 5, 156, 16);
  // Channel 3: receive N 10000 (50.0 - 20.8 = 29.2), transmit Q 1 R 0: 0.32.
  put_word(image + 276, 5, 156, 16);
  put_word(image + 276 + 5, 5, 1, 0);
  // Channel 4: receive with reference code 6 sets the step to 6.25 kHz; the
  // transmit word with reference code 0 after it keeps that step.
  put_word(image + 286, 6, 156, 16);
  put_word(image + 286 + 5, 0, 156, 16);
  // Channel 5: words with reference code 0 and the 0x10 and 0x08 flags still
  // use the step carried from channel 4.
  put_word(image + 296 + 5, 0x18, 1, 0);
  Personality p = decode(image);
  EXPECT_EQ(p.channel(0).rx_freq(), 0.0);
  EXPECT_EQ(p.channel(0).tx_freq(), 0.0);
  EXPECT_EQ(p.channel(1).rx_freq(), 0.0);
  EXPECT_NEAR(p.channel(1).tx_freq(), 50.0, 1e-9);
  EXPECT_NEAR(p.channel(2).rx_freq(), 29.2, 1e-9);
  EXPECT_NEAR(p.channel(2).tx_freq(), 0.32, 1e-12);
  // 62.5 - 20.8 is 41.7; at the starting step of 5 kHz it would have been 29.2.
  EXPECT_NEAR(p.channel(3).rx_freq(), 10000 * 0.00625 - 20.8, 1e-9);
  EXPECT_NEAR(p.channel(3).tx_freq(), 62.5, 1e-9);
  // Q 1 gives N 64, so 0.4 MHz proves the carried 6.25 kHz step; the starting step would give
  // 0.32.
  EXPECT_NEAR(p.channel(4).tx_freq(), 0.4, 1e-12);

  // A receive frequency exactly at the limit stays: VHF 90.0 + 82.2 = 172.2 MHz is N 34440.
  blank_image(image, 3);
  put_word(image + 256, 5, 538, 8);
  // The limit is compared with the computed double, so a rounding error that fell just below 90.0
  // would show here as 0.0.
  EXPECT_NEAR(decode(image).channel(0).rx_freq(), 90.0, 1e-9);
}

TEST(DecodeChannels, CountByteOtherThan2_8_16DecodesNoChannel) {
  uint8_t image[IMAGE_SIZE];
  blank_image(image, 3, 4);
  // A full receive word (155.0 MHz) and, below, a squelch word of code 23 make sure that a channel
  // decoded by mistake would leave bytes that are not 0.
  put_word(image + 256, 5, 741, 16);
  image[259] = 0x17;
  image[260] = 0x40;
  Personality p = decode(image);
  // Code 0 is also the code of two channels, so only the empty records show that nothing was
  // decoded.
  EXPECT_EQ(p.channel_count_code(), 0);
  for (uint16_t k = OFFSET_CHANNELS; k < PERSONALITY_SIZE; ++k) ASSERT_EQ(p.bytes[k], 0) << k;
}

TEST(DecodeSquelch, MarksValuesAndFlags) {
  struct Row {
    uint8_t low, high;
    uint16_t value, type, ste;
  };
  // The types are written as numbers to pin the stored values. E8 23 has mark 0, value 0x3E8 =
  // 1000 and the tail bit 0x20. Marks 2 and 3 both give type 2, and value 0 gives type 0 despite
  // its mark, while the tail bit is still reported.
  const Row rows[] = {
      {0x17, 0x40, 23, 1, 0},    {0x17, 0xC0, 23, 2, 0},  {0x17, 0x80, 23, 2, 0},
      {0xE8, 0x23, 1000, 3, 1},  {0x00, 0x40, 0, 0, 0},   {0x00, 0x20, 0, 0, 1},
      {0xFF, 0xFF, 4095, 2, 1},
  };
  for (const Row& r : rows) {
    uint8_t image[IMAGE_SIZE] = {};
    image[256 + 3] = r.low;
    image[256 + 4] = static_cast<uint8_t>(r.high | 0x10);  // bit 4 of the receive word is ignored
    image[256 + 8] = r.low;
    image[256 + 9] = r.high;
    Personality p;
    // Starting from noise shows that decode_squelch writes every field checked below, zeros
    // included, and does not need a cleared record.
    memset(p.bytes, 0xAA, sizeof p.bytes);
    decode_squelch(image, 256, p.channel(0));
    SCOPED_TRACE(testing::Message() << std::hex << int{r.high} << " " << int{r.low});
    ConstChannelRecord c = static_cast<const Personality&>(p).channel(0);
    EXPECT_EQ(c.rx_squelch_value(), r.value);
    EXPECT_EQ(c.rx_squelch_type(), r.type);
    EXPECT_EQ(c.rx_ste(), r.ste);
    EXPECT_EQ(c.tx_squelch_value(), r.value);
    EXPECT_EQ(c.tx_squelch_type(), r.type);
    EXPECT_EQ(c.tx_ste(), r.ste);
    // Only the last row has bit 0x10 in its transmit word; in the others the same bit of the
    // receive word must not leak into cct_enable.
    EXPECT_EQ(c.cct_enable(), (r.high & 0x10) != 0 ? 1 : 0);
  }
}

TEST(DecodeImage, RefusesBandCodesOfNoBand) {
  for (uint8_t c : {6, 8, 9, 12, 15}) {
    uint8_t image[IMAGE_SIZE];
    blank_image(image, c);
    // A word that would decode in a valid band, so that the zero record below comes from the
    // refusal and not from an empty slot.
    put_word(image + 256, 6, 472, 32);
    Personality p;
    // The noise shows that a refused image still clears the record.
    memset(p.bytes, 0x55, sizeof p.bytes);
    char message[96];
    EXPECT_EQ(decode_image(image, "12", p, message, sizeof message), 0);
    char expect[96];
    snprintf(expect, sizeof expect,
             "radio band code %u in image byte 1 is not a band of this radio family", unsigned{c});
    EXPECT_STREQ(message, expect);
    for (uint16_t k = 0; k < PERSONALITY_SIZE; ++k) ASSERT_EQ(p.bytes[k], 0) << k;

    uint8_t code = 0xEE;
    uint8_t count = 0xEE;
    EXPECT_EQ(decode_options(image, "12", p, code, count), 0);
    // Called directly, decode_options must leave its outputs alone when it refuses; the record is
    // still zero from the decoding above.
    EXPECT_EQ(code, 0xEE);
    EXPECT_EQ(p.bytes[1], 0);
  }
}

// --- Round trip -------------------------------------------------------------

// Bands as the radios cover them; the 800 band receives 45 MHz above its
// transmit range. Frequencies are built as k / (steps per MHz), which is the
// double nearest to the decimal frequency, as a file written from text has it.
struct Range {
  // The band number of the personality, 0 to 5, not the radio band code of the image.
  uint8_t band;
  double low, high;
  // 200 is a raster of 5 kHz, 160 one of 6.25 kHz and 80 one of 12.5 kHz.
  uint16_t per_mhz;
};
// A band has at most two rows, and the upper range of band 5 must come second: the random test
// holds two choices and picks the second one for receiving.
const Range RANGES[] = {
    {0, 29.7, 42.0, 200},   {1, 42.0, 50.0, 200},   {2, 150.0, 174.0, 200}, {2, 150.0, 174.0, 160},
    {3, 403.0, 420.0, 160}, {4, 450.0, 470.0, 160}, {5, 806.0, 825.0, 80},  {5, 851.0, 870.0, 80},
};

// Checks that `p` comes back from its image: every field that decoding sets,
// frequencies within 1e-6 MHz, and the image again from the decoded record.
void expect_round_trip(const Personality& p) {
  char message[VALIDATE_MESSAGE_SIZE];
  ASSERT_EQ(validate_personality(p, message, sizeof message), 1) << message;
  uint8_t image[IMAGE_SIZE] = {};
  // encode_options is an argument of encode_channels, so it has finished with the header before
  // the channels are encoded.
  encode_channels(p, image, encode_options(p, image));
  image_seal(image);
  ASSERT_EQ(image_checksum_ok(image), 1);

  Personality d = decode(image, "37");
  EXPECT_EQ(d.band(), p.band());
  EXPECT_EQ(d.channel_count_code(), p.channel_count_code());
  EXPECT_EQ(d.cct_timer(), p.cct_timer());
  // A flag may hold any value but 0 in the personality; the image keeps one bit, so it comes back
  // as 1.
  EXPECT_EQ(d.flash_display_lights(), p.flash_display_lights() != 0 ? 1 : 0);
  EXPECT_EQ(d.flash_channel_lights(), p.flash_channel_lights() != 0 ? 1 : 0);
  EXPECT_EQ(memcmp(d.radio_software(), "3.7", 3), 0);
  uint8_t count = channel_count(p.channel_count_code());
  for (uint8_t i = 0; i < count; ++i) {
    ConstChannelRecord a = p.channel(i);
    ConstChannelRecord b = static_cast<const Personality&>(d).channel(i);
    SCOPED_TRACE(testing::Message() << "channel " << i + 1 << " of band " << int{p.band()});
    EXPECT_NEAR(b.tx_freq(), a.tx_freq(), 1e-6);
    EXPECT_NEAR(b.rx_freq(), a.rx_freq(), 1e-6);
    // No squelch is encoded as value 0, so its unused value comes back 0.
    EXPECT_EQ(b.tx_squelch_type(), a.tx_squelch_type());
    EXPECT_EQ(b.tx_squelch_value(), a.tx_squelch_type() == SQUELCH_NONE ? 0 : a.tx_squelch_value());
    EXPECT_EQ(b.rx_squelch_type(), a.rx_squelch_type());
    EXPECT_EQ(b.rx_squelch_value(), a.rx_squelch_type() == SQUELCH_NONE ? 0 : a.rx_squelch_value());
    EXPECT_EQ(b.tx_ste(), a.tx_ste() != 0 ? 1 : 0);
    EXPECT_EQ(b.rx_ste(), a.rx_ste() != 0 ? 1 : 0);
    EXPECT_EQ(b.cct_enable(), a.cct_enable() != 0 ? 1 : 0);
  }
  // The source record may hold noise after its last channel, yet none of it may come back.
  for (uint16_t k = OFFSET_CHANNELS + CHANNEL_RECORD_SIZE * count; k < PERSONALITY_SIZE; ++k) {
    ASSERT_EQ(d.bytes[k], 0) << "byte " << k;
  }

  // Encoding the decoded record again must give the same bytes, which shows that the small
  // frequency errors allowed above never move a channel to another word.
  uint8_t again[IMAGE_SIZE] = {};
  encode_channels(d, again, encode_options(d, again));
  image_seal(again);
  for (uint16_t k = 0; k < IMAGE_SIZE; ++k) ASSERT_EQ(again[k], image[k]) << "byte " << k;
}

TEST(RoundTrip, RandomValidPersonalities) {
  // The fixed seed makes a failing run number repeatable.
  std::mt19937 rng(20261222);
  auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto frequency = [&](uint8_t band, bool receive) {
    // One frequency in eight is left empty, for receive and transmit independently.
    if (below(8) == 0) return 0.0;
    // Pick a range of the band; in the 800 band the receive range is the upper one.
    const Range* choices[2];
    int n = 0;
    for (const Range& r : RANGES) {
      if (r.band == band) choices[n++] = &r;
    }
    // In band 5 receiving always uses the upper range, and transmitting uses it one time in four.
    const Range& r = band == 5 ? *choices[receive || below(4) == 0 ? 1 : 0] : *choices[below(n)];
    // The cast cuts off the fraction, so 0.5 is added to round a product that lands just below a
    // whole number.
    auto first = static_cast<uint32_t>(r.low * r.per_mhz + 0.5);
    auto last = static_cast<uint32_t>(r.high * r.per_mhz + 0.5);
    // The + 1 makes the upper end reachable: 29.7 to 42.0 MHz at 200 steps is 5940 to 8400, or
    // 2461 choices.
    return (first + below(last - first + 1)) / static_cast<double>(r.per_mhz);
  };
  auto squelch = [&](ChannelRecord c, bool transmit) {
    uint16_t type = static_cast<uint16_t>(below(4));
    uint16_t value = 0;
    switch (type) {
      // An unused value is often left as noise, to show that it is dropped when there is no
      // squelch.
      case SQUELCH_NONE: value = static_cast<uint16_t>(below(3) == 0 ? 0 : below(65536)); break;
      case SQUELCH_CODE:
      case SQUELCH_CODE_INVERTED: value = DIGITAL_CODES[below(DIGITAL_CODE_COUNT)].key; break;
      // Tone values run from 1 to 4095: 0 would read back as no squelch, and the word has 12 bits
      // for the value.
      default: value = static_cast<uint16_t>(1 + below(4095)); break;
    }
    if (transmit) {
      c.set_tx_squelch_type(type);
      c.set_tx_squelch_value(value);
      // 0, 1 or 2, so that a set flag other than 1 is covered too.
      c.set_tx_ste(static_cast<uint16_t>(below(3)));
    } else {
      c.set_rx_squelch_type(type);
      c.set_rx_squelch_value(value);
      c.set_rx_ste(static_cast<uint16_t>(below(3)));
    }
  };
  for (int run = 0; run < 3000; ++run) {
    Personality p;
    // Every byte the encoding does not read is noise.
    for (uint8_t& b : p.bytes) b = static_cast<uint8_t>(below(256));
    // Taking the bands in turn gives each of the six 500 runs.
    auto band = static_cast<uint8_t>(run % 6);
    p.set_band(band);
    p.set_channel_count_code(static_cast<uint8_t>(below(3)));
    p.set_cct_timer(static_cast<uint8_t>(below(16)));
    p.set_flash_display_lights(static_cast<uint8_t>(below(2) * below(256)));
    p.set_flash_channel_lights(static_cast<uint8_t>(below(2) * below(256)));
    for (uint8_t i = 0; i < channel_count(p.channel_count_code()); ++i) {
      ChannelRecord c = p.channel(i);
      c.set_tx_freq(frequency(band, false));
      c.set_rx_freq(frequency(band, true));
      squelch(c, true);
      squelch(c, false);
      c.set_cct_enable(static_cast<uint16_t>(below(2)));
    }
    SCOPED_TRACE(testing::Message() << "run " << run);
    expect_round_trip(p);
    // A fatal assertion leaves only the helper, so the loop has to stop itself, or one fault would
    // be reported thousands of times.
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

// Every frequency of every band's raster, as receive and as transmit frequency.
TEST(RoundTrip, EveryRasterFrequencyOfEveryBand) {
  for (const Range& r : RANGES) {
    Personality p;
    // With all else zero the channels have no squelch, and only the frequencies are under test.
    memset(p.bytes, 0, sizeof p.bytes);
    p.set_band(r.band);
    // Code 2 means 16 channels, which matches the step of the loop below.
    p.set_channel_count_code(2);
    auto first = static_cast<uint32_t>(r.low * r.per_mhz + 0.5);
    auto last = static_cast<uint32_t>(r.high * r.per_mhz + 0.5);
    for (uint32_t k = first; k <= last; k += 16) {
      for (uint8_t i = 0; i < 16; ++i) {
        // The last group is filled up with empty channels: 5940 to 8400 makes 153 full groups and
        // one of 13 frequencies and 3 empty channels.
        double f = k + i <= last ? (k + i) / static_cast<double>(r.per_mhz) : 0.0;
        p.channel(i).set_tx_freq(f);
        p.channel(i).set_rx_freq(f);
      }
      SCOPED_TRACE(testing::Message() << "from " << k << " / " << r.per_mhz << " MHz");
      expect_round_trip(p);
      if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
  }
}

}  // namespace
