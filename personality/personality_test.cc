// The personality record: field offsets, load and save, and the digital code table.
#include "personality/personality.h"

#include <gtest/gtest.h>
#include <string.h>

#include <set>

#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace {

// Sets every field through the accessors and checks where its bytes land.
TEST(Personality, FieldsLieAtTheirOffsets) {
  Personality p;
  memset(p.bytes, 0, sizeof p.bytes);
  // Each field gets a value of its own, so two exchanged offsets would show up below.
  p.set_cct_timer(0x11);
  p.set_band(0x22);
  p.set_channel_count_code(0x33);
  p.set_flash_display_lights(0x44);
  p.set_flash_channel_lights(0x55);
  EXPECT_EQ(p.bytes[0], 0x11);
  EXPECT_EQ(p.bytes[1], 0x22);
  EXPECT_EQ(p.bytes[2], 0x33);
  EXPECT_EQ(p.bytes[3], 0x44);
  EXPECT_EQ(p.bytes[4], 0x55);
  EXPECT_EQ(p.last_programmed(), p.bytes + 5);
  EXPECT_EQ(p.radio_software(), p.bytes + 16);
  EXPECT_EQ(p.radio_text(0), p.bytes + 19);
  EXPECT_EQ(p.radio_text(6), p.bytes + 19 + 6 * 35);

  // Record 127 is the last, ending at byte 4103: 264 + 30 * 127 = 4074.
  ChannelRecord r = p.channel(127);
  // The sign and exponent of a double lie in its last two bytes when stored low byte first, so
  // these values show a reversed byte order at once. Both are exact in binary, which allows the
  // equality checks further down.
  r.set_tx_freq(151.625);      // 0x4062F40000000000
  r.set_rx_freq(-2.0);         // 0xC000000000000000
  // From here on every byte written differs from the others, so both a swapped byte pair and a
  // swapped field would change the expected pattern.
  r.set_tx_squelch_value(0x0102);
  r.set_tx_ste(0x0304);
  r.set_tx_squelch_type(0x0506);
  r.set_rx_squelch_value(0x0708);
  r.set_rx_ste(0x090A);
  r.set_rx_squelch_type(0x0B0C);
  r.set_cct_enable(0x0D0E);
  const uint8_t expect[30] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xF4, 0x62, 0x40,  // tx_freq
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0,  // rx_freq
                              0x02, 0x01, 0x04, 0x03, 0x06, 0x05,              // tx value, ste, type
                              0x08, 0x07, 0x0A, 0x09, 0x0C, 0x0B,              // rx value, ste, type
                              0x0E, 0x0D};                                     // cct_enable
  // Compares the raw bytes of the whole record, so the setters are checked without relying on the
  // getters.
  EXPECT_EQ(memcmp(p.bytes + 4074, expect, 30), 0);
  // Records 0 to 126 must still be zero, which catches a setter that writes before its own record.
  for (int i = 264; i < 4074; ++i) ASSERT_EQ(p.bytes[i], 0) << "byte " << i;

  // The const reference selects the overload that returns a ConstChannelRecord, whose getters are
  // separate code from those of ChannelRecord.
  const Personality& c = p;
  EXPECT_EQ(c.channel(127).tx_freq(), 151.625);
  EXPECT_EQ(c.channel(127).rx_freq(), -2.0);
  EXPECT_EQ(c.channel(127).tx_squelch_value(), 0x0102);
  EXPECT_EQ(c.channel(127).tx_ste(), 0x0304);
  EXPECT_EQ(c.channel(127).tx_squelch_type(), 0x0506);
  EXPECT_EQ(c.channel(127).rx_squelch_value(), 0x0708);
  EXPECT_EQ(c.channel(127).rx_ste(), 0x090A);
  EXPECT_EQ(c.channel(127).rx_squelch_type(), 0x0B0C);
  EXPECT_EQ(c.channel(127).cct_enable(), 0x0D0E);
  // Channel 1 starts right after the header.
  p.channel(0).set_cct_enable(1);
  // Field offset 28 in record 0 is byte 292; the value 1 is stored low byte first, so it is this
  // byte that holds it.
  EXPECT_EQ(p.bytes[264 + 28], 1);
}

TEST(Personality, LoadZeroFillsAndReportsLength) {
  TempDir dir;
  PosixFileSystem fs;
  Personality p;
  // Filling with 0xAA first proves that the zeros found later come from the load and were not
  // there before.
  memset(p.bytes, 0xAA, sizeof p.bytes);
  std::string path = dir.file("short");
  write_file(path, std::string("\x03\x02\x01", 3));
  // A length that a successful load cannot report, since it fails on negative ones, so the 3 below
  // must have been stored by the call.
  int32_t length = -5;
  ASSERT_EQ(load_personality(fs, path.c_str(), FileMode::read, p, &length), 1);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(p.cct_timer(), 3);
  EXPECT_EQ(p.band(), 2);
  EXPECT_EQ(p.channel_count_code(), 1);
  // Everything after the three bytes of the file has to be zero, up to the end of the last record.
  for (int i = 3; i < PERSONALITY_SIZE; ++i) ASSERT_EQ(p.bytes[i], 0) << "byte " << i;

  // A longer file loads its first 4104 bytes and tells its real length.
  write_file(path, std::string(4105, '\x07'));
  ASSERT_EQ(load_personality(fs, path.c_str(), FileMode::update, p, &length), 1);
  EXPECT_EQ(length, 4105);
  // The last byte of the structure is filled, and the file's 4105th byte has no place in it.
  EXPECT_EQ(p.bytes[4103], 7);

  // Leaves out the length argument, so the null default is used as well.
  EXPECT_EQ(load_personality(fs, dir.file("missing").c_str(), FileMode::read, p), 0);
  // A directory cannot be loaded as a file; the result must be 0 whether the open or the read
  // refuses it.
  EXPECT_EQ(load_personality(fs, dir.path().c_str(), FileMode::read, p), 0);
}

TEST(Personality, SaveWritesAllBytesAndKeepsOldFileOnFailure) {
  TempDir dir;
  std::string path = dir.file("radio.per");
  Personality p;
  // Neighbouring bytes differ, as the pattern steps by 7 modulo 256, so a shifted or partly
  // written file would not compare equal.
  for (int i = 0; i < PERSONALITY_SIZE; ++i) p.bytes[i] = static_cast<uint8_t>(i * 7);
  // The old file is much shorter than a personality and has other contents, so any trace of the
  // new data in it is seen.
  std::string old_bytes(100, 'o');
  write_file(path, old_bytes);

  FaultyFileSystem failing;
  failing.fail_write_at = 1;
  failing.partial_bytes = 1000;
  EXPECT_EQ(save_personality(failing, path.c_str(), p), 0);
  EXPECT_EQ(read_file(path), old_bytes);
  // The listing must hold the one name only; a temporary file left by the failed save would appear
  // here.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"radio.per"});

  PosixFileSystem fs;
  ASSERT_EQ(save_personality(fs, path.c_str(), p), 1);
  // Comparing strings checks the length too, so none of the old file may remain after the new
  // bytes.
  EXPECT_EQ(read_file(path), std::string(reinterpret_cast<char*>(p.bytes), PERSONALITY_SIZE));
}

TEST(Personality, Tables) {
  EXPECT_STREQ(band_name(0), "LB 29.7 - 42");
  EXPECT_STREQ(band_name(2), "VHF 150 - 174");
  EXPECT_STREQ(band_name(5), "800 806 - 825");
  // 6 is the first code past the table, the nearest value at which a wrong bound would read beyond
  // it.
  EXPECT_EQ(band_name(6), nullptr);
  EXPECT_STREQ(channel_count_name(0), " 2 Channel Radio");
  EXPECT_STREQ(channel_count_name(2), "16 Channel Radio");
  EXPECT_EQ(channel_count_name(3), nullptr);
  EXPECT_EQ(channel_count(0), 2);
  EXPECT_EQ(channel_count(1), 8);
  EXPECT_EQ(channel_count(2), 16);
  // An unknown code gives no channels at all, not the count of the nearest known code.
  EXPECT_EQ(channel_count(3), 0);
}

TEST(DigitalCodes, KeysAndInverses) {
  struct Case {
    uint16_t key, number, inverse;
  };
  // Keys of codes below 400 are the code read as octal; eight high codes have keys 3 to 10.
  const Case cases[] = {
      {19, 23, 47},   {39, 47, 23},   {243, 363, 144}, {3, 446, 255},  {4, 447, 155},
      {5, 452, 53},   {6, 454, 266},  {7, 455, 332},   {8, 462, 252},  {9, 523, 246},
      {10, 526, 325}, {30, 36, 57},   {122, 172, 36},  {0, 0, 0},      {1, 0, 0},
      {20, 0, 0},     {0xFFFF, 0, 0},
  };
  // The rows with number 0 are keys of no code: 1 lies below the high codes' keys, and 20 would be
  // octal 24, which the table lacks. For them both lookups give 0 and the key is unknown.
  for (const Case& c : cases) {
    EXPECT_EQ(code_number(c.key, 0), c.number) << "key " << c.key;
    EXPECT_EQ(code_number(c.key, 1), c.inverse) << "key " << c.key;
    EXPECT_EQ(code_key_known(c.key), c.number != 0 ? 1 : 0) << "key " << c.key;
  }
}

TEST(DigitalCodes, TableIsSymmetricButForOnePair) {
  std::set<uint16_t> keys, numbers;
  for (const DigitalCode& c : DIGITAL_CODES) {
    // A key of 0 could never be found, because code_number turns it away before searching. A row
    // missing from the table would be filled with zeros and be caught here too.
    EXPECT_NE(c.key, 0);
    keys.insert(c.key);
    numbers.insert(c.number);
  }
  // Equal sizes mean no duplicates. A second row with the same key would be unreachable, since the
  // search stops at the first match.
  EXPECT_EQ(keys.size(), DIGITAL_CODE_COUNT);
  EXPECT_EQ(numbers.size(), DIGITAL_CODE_COUNT);
  for (const DigitalCode& c : DIGITAL_CODES) {
    if (c.number == 36) {
      EXPECT_EQ(c.inverse, 57);  // 057 is no code of the table
      EXPECT_EQ(numbers.count(57), 0u);
      // Goes on before the search below, which would find no row for 57 and end the test.
      continue;
    }
    // Every other code's inverse is a code whose inverse is the first again.
    const DigitalCode* back = nullptr;
    for (const DigitalCode& d : DIGITAL_CODES) {
      // Searches by number because the inverse is held as a number, not as a key.
      if (d.number == c.inverse) back = &d;
    }
    ASSERT_NE(back, nullptr) << c.number;
    // 172 leads to 036, whose inverse is 057 again.
    EXPECT_EQ(back->inverse, c.number == 172 ? 57 : c.number) << c.number;
  }
}

// Only the two UHF bands reverse a code, and only a received one; stored and on the
// air go back and forth without loss.
TEST(DigitalCodes, CodeOnTheAirByBandAndDirection) {
  struct Case {
    uint8_t band;
    int receive;
    uint16_t type;
    uint8_t inverted;  // on the air
  };
  const Case cases[] = {
      {2, 1, SQUELCH_CODE, 0},          {2, 1, SQUELCH_CODE_INVERTED, 1},
      {3, 1, SQUELCH_CODE, 1},          {3, 1, SQUELCH_CODE_INVERTED, 0},
      {4, 1, SQUELCH_CODE, 1},          {4, 1, SQUELCH_CODE_INVERTED, 0},
      {4, 0, SQUELCH_CODE, 0},          {4, 0, SQUELCH_CODE_INVERTED, 1},
      {0, 1, SQUELCH_CODE_INVERTED, 1}, {5, 1, SQUELCH_CODE, 0},
  };
  for (const Case& c : cases) {
    // Starts with a key and a polarity that no case expects, so the call must set both.
    AirCode air = {0, 9};
    ASSERT_EQ(code_on_air(c.type, 19, c.receive, c.band, &air), 1) << int{c.band};
    EXPECT_EQ(air.key, 19);
    EXPECT_EQ(air.inverted, c.inverted) << "band " << int{c.band} << " receive " << c.receive
                                        << " type " << c.type;
    // Converts back with the same direction and band and must arrive at the stored type it began
    // with.
    EXPECT_EQ(stored_code_type(air, c.receive, c.band), c.type) << int{c.band};
  }
  AirCode untouched = {7, 1};
  // Uses a UHF band and the receive direction, where a code would be reversed, to show that a tone
  // is turned away before that and air stays as it was.
  EXPECT_EQ(code_on_air(SQUELCH_TONE, 1000, 1, 4, &untouched), 0);
  EXPECT_EQ(code_on_air(SQUELCH_NONE, 0, 1, 4, &untouched), 0);
  EXPECT_EQ(untouched.key, 7);
}

TEST(DigitalCodes, SameOnTheAirIsTheCodeOrItsInverseWithTheOtherPolarity) {
  struct Case {
    AirCode a, b;
    int same;
  };
  // Keys: 19 is 023 (inverse 047), 39 is 047, 30 is 036 (inverse 057), 122 is 172
  // (inverse 036), 3 is 446 (inverse 255), 173 is 255; 20 is no code.
  const Case cases[] = {
      {{19, 0}, {19, 0}, 1}, {{19, 0}, {19, 1}, 0}, {{19, 1}, {39, 0}, 1},
      {{19, 0}, {39, 1}, 1}, {{19, 0}, {39, 0}, 0}, {{30, 1}, {122, 0}, 1},
      {{122, 1}, {30, 0}, 1}, {{30, 0}, {122, 0}, 0}, {{3, 1}, {173, 0}, 1},
      {{20, 0}, {20, 0}, 1}, {{20, 1}, {20, 0}, 0}, {{19, 1}, {20, 0}, 0},
  };
  // The pairs of keys 30 and 122 exercise the one-sided inverse of 036. Key 20 equals itself only
  // with the same polarity, as no inverse is known for it.
  for (const Case& c : cases) {
    EXPECT_EQ(same_on_air(c.a, c.b), c.same) << c.a.key << "/" << int{c.a.inverted} << " "
                                             << c.b.key << "/" << int{c.b.inverted};
    // Exchanging the arguments makes the one-sided pairs depend on the other of the two inverse
    // lookups, so dropping either lookup would fail here.
    EXPECT_EQ(same_on_air(c.b, c.a), c.same) << "either way round";
  }
}

}  // namespace
