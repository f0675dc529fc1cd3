// Character timing and the garbling rule for mismatched line settings.
#include "platform/vpc/line.h"

#include <gtest/gtest.h>

TEST(LineTest, CharacterTimeCountsStartDataParityAndStopBits) {
  EXPECT_EQ(line_character_time(LINE_1200_8N1), 8333334);   // 10 bits
  EXPECT_EQ(line_character_time(LINE_300_8N1), 33333334);   // 10 bits
  EXPECT_EQ(line_character_time({96, 0x1F}), 10000000);     // 8E2: 12 bits
  EXPECT_EQ(line_character_time({96, 0x04}), 6250000);      // 5 data, 1.5 stop: 7.5 bits
  EXPECT_EQ(line_bit_rate({0, 0x03}), 1u);                  // divisor 0 counts as 65536
}

TEST(LineTest, EqualSettingsPassEveryByte) {
  for (int b = 0; b < 256; ++b) {
    ReceivedCharacter c;
    ASSERT_EQ(line_receive_as(static_cast<uint8_t>(b), LINE_1200_8N1, LINE_1200_8N1, &c), 1);
    EXPECT_EQ(c.byte, b);
    EXPECT_EQ(c.errors, 0);
  }
}

TEST(LineTest, MismatchedSpeedGarblesByTheSamplingRule) {
  ReceivedCharacter c;
  // 'H' (0x48) sent at 1200, sampled at 300: the receiver's bits fall on the
  // sender's bits 2, 6, 10, ...: start 0, data bit 0 = sender bit 5 (0), then idle.
  ASSERT_EQ(line_receive_as(0x48, LINE_1200_8N1, LINE_300_8N1, &c), 1);
  EXPECT_EQ(c.byte, 0xFE);
  EXPECT_EQ(c.errors, 0);
  // 'P' (0x50) sent at 300, sampled at 1200: every sample lies in the start bit or
  // data bits 0 and 1 (all 0): a zero byte with a framing error and break.
  ASSERT_EQ(line_receive_as(0x50, LINE_300_8N1, LINE_1200_8N1, &c), 1);
  EXPECT_EQ(c.byte, 0x00);
  EXPECT_EQ(c.errors, LINE_FRAMING_ERROR | LINE_BREAK);
  // 0x02 at 1200 sampled at 300: the start sample hits data bit 1 (a 1): noise.
  EXPECT_EQ(line_receive_as(0x02, LINE_1200_8N1, LINE_300_8N1, &c), 0);
}

TEST(LineTest, ParityMismatchIsFlagged) {
  ReceivedCharacter c;
  // 0x41 has two ones: even parity sends 0, which the 8O1 receiver reads as wrong.
  ASSERT_EQ(line_receive_as(0x41, {96, 0x1B}, {96, 0x0B}, &c), 1);
  EXPECT_EQ(c.byte, 0x41);
  EXPECT_EQ(c.errors, LINE_PARITY_ERROR);
  // 8N1 into a 7N1 receiver: bit 7 is taken as the stop bit.
  ASSERT_EQ(line_receive_as(0x41, LINE_1200_8N1, {96, 0x02}, &c), 1);
  EXPECT_EQ(c.byte, 0x41);
  EXPECT_EQ(c.errors, LINE_FRAMING_ERROR);
}
