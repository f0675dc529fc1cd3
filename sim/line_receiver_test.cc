// The line and its sampling receiver: agreement, timing, and the garbage of a speed mismatch.
#include "sim/line_receiver.h"

#include "platform/vpc/line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// At one speed and framing every value arrives unchanged, at the middle of its stop bit,
// however the characters follow each other.
TEST(LineReceiver, MatchingSpeedsPassEveryValue) {
  for (LineFormat format : {LINE_8N1_300, LINE_8N1_1200, LineFormat{9600, 7, Parity::even, 2}}) {
    LineReceiver line(format);
    uint64_t start = 1000;
    std::vector<uint64_t> starts;
    for (int v = 0; v < 256; ++v) {
      starts.push_back(line.send(start, format, static_cast<uint8_t>(v)));
      // Every third character leaves a gap; the others follow at once.
      start = line.busy_until_us() + (v % 3 == 0 ? 777 : 0);
    }
    line.advance(start + 1000000);
    std::vector<ReceivedChar> got = line.take();
    ASSERT_EQ(got.size(), 256u) << format.bit_rate;
    uint8_t mask = static_cast<uint8_t>((1u << format.data_bits) - 1);
    int stop_index = frame_bits(format) - format.stop_bits;
    for (int v = 0; v < 256; ++v) {
      EXPECT_EQ(got[v].value, v & mask);
      EXPECT_FALSE(got[v].framing_error);
      EXPECT_FALSE(got[v].parity_error);
      uint64_t expected = starts[v] + (2 * stop_index + 1) * 1000000ull / (2 * format.bit_rate);
      EXPECT_EQ(got[v].time_us, expected);
    }
  }
}

TEST(LineReceiver, CharacterTimeIsTenBitTimesFor8N1) {
  EXPECT_EQ(character_time_us(LINE_8N1_300), 33334u);
  EXPECT_EQ(character_time_us(LINE_8N1_1200), 8334u);
  LineReceiver line(LINE_8N1_1200);
  EXPECT_EQ(line.send(0, LINE_8N1_1200, 'A'), 0u);
  // A character handed over while the wire is busy starts when it is free.
  EXPECT_EQ(line.send(10, LINE_8N1_1200, 'B'), 8334u);
}

// Worked by hand from the sampling rule: 'P' (0x50) at 300 bit/s is low for the
// first 5 of its bits (16.7 ms). A 1200 bit/s receiver reads samples 1 to 8 in the
// start bit and d0, d1: 0x00, its stop sample at 7916 us low. It hunts again from
// there; the next edge is the start of d5 (20000 us), whose frame samples d5 (0),
// four times d6 (1) and d7 (0): 0x78, stop sample in d7 low again.
TEST(LineReceiver, SlowCharacterAtFastReceiverIsGarbage) {
  LineReceiver line(LINE_8N1_1200);
  line.send(0, LINE_8N1_300, 'P');
  line.advance(100000);
  std::vector<ReceivedChar> got = line.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].value, 0x00);
  EXPECT_TRUE(got[0].framing_error);
  EXPECT_EQ(got[0].time_us, 7916u);
  EXPECT_EQ(got[1].value, 0x78);
  EXPECT_TRUE(got[1].framing_error);
  EXPECT_EQ(got[1].time_us, 27916u);
}

// 0x00 at 1200 bit/s is low for 7.5 ms; a 300 bit/s receiver finds its start and d0
// low, and idle line for the rest: 0xFE, a clean stop bit.
TEST(LineReceiver, FastCharacterAtSlowReceiverIsGarbage) {
  LineReceiver line(LINE_8N1_300);
  line.send(0, LINE_8N1_1200, 0x00);
  line.advance(8334);
  // The receiver still needs its stop sample at 31666 us.
  EXPECT_TRUE(line.take().empty());
  EXPECT_EQ(line.next_event_us(), 31667u);
  line.advance(40000);
  std::vector<ReceivedChar> got = line.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, 0xFE);
  EXPECT_FALSE(got[0].framing_error);
  EXPECT_EQ(got[0].time_us, 31666u);
}

// A change of the receiver's speed applies to frames that begin after it.
TEST(LineReceiver, FormatChangeTakesEffectAtItsTime) {
  LineReceiver line(LINE_8N1_300);
  uint64_t first = line.send(0, LINE_8N1_300, 'H');
  line.set_format(LINE_8N1_1200, first + character_time_us(LINE_8N1_300));
  line.send(line.busy_until_us(), LINE_8N1_1200, 'G');
  line.send(line.busy_until_us(), LINE_8N1_300, 'G');
  line.advance(200000);
  std::vector<ReceivedChar> got = line.take();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0].value, 'H');
  EXPECT_EQ(got[1].value, 'G');
  EXPECT_EQ(got[1].format, LINE_8N1_1200);
  EXPECT_NE(got[2].value, 'G');
}

TEST(LineReceiver, UartSettingsConvert) {
  EXPECT_EQ(line_format_from_uart(384, 0x03), LINE_8N1_300);
  EXPECT_EQ(line_format_from_uart(96, 0x03), LINE_8N1_1200);
  EXPECT_EQ(line_format_from_uart(12, 0x1E), (LineFormat{9600, 7, Parity::even, 2}));
  EXPECT_EQ(line_format_from_uart(1, 0x08).parity, Parity::odd);
  EXPECT_EQ(line_format_from_uart(1, 0x28).parity, Parity::mark);
  EXPECT_EQ(line_format_from_uart(1, 0x38).parity, Parity::space);
  EXPECT_EQ(line_format_from_uart(0, 0x03).bit_rate, 1u);  // 115200 / 65536
  for (uint8_t lcr : {0x03, 0x00, 0x1E, 0x0B, 0x2F, 0x3C}) {
    uint16_t divisor = 0;
    uint8_t back = 0;
    uart_setting_from_format(line_format_from_uart(96, lcr), divisor, back);
    EXPECT_EQ(divisor, 96);
    EXPECT_EQ(back, lcr);
  }
}

// A PC's UART that changes its divisor while it sends: the bits still to go
// leave at the new rate, and a receiver samples the frame as it was on the wire.
TEST(LineReceiver, ACharacterWhoseSpeedChangedIsSampledBitByBit) {
  auto to_us = [](const LineFrame& f, uint64_t* ends) {
    for (int i = 0; i < f.bit_count; ++i) ends[i] = static_cast<uint64_t>(f.bit_end[i] / 1000);
  };
  const LineTime bit300 = line_character_time(LINE_300_8N1) / 10;
  const LineTime bit1200 = line_character_time(LINE_1200_8N1) / 10;
  // Changed at its first instant: the whole character at 1200 bit/s.
  LineFrame whole = line_frame('G', LINE_300_8N1, 1000000000);
  line_frame_retime(&whole, whole.start, LINE_1200_8N1);
  EXPECT_TRUE(whole.retimed);
  EXPECT_NEAR(static_cast<double>(line_frame_end(whole) - whole.start),
              static_cast<double>(line_character_time(LINE_1200_8N1)), 10.0);
  LineReceiver at1200(LINE_8N1_1200);
  uint64_t ends[LINE_FRAME_BITS];
  to_us(whole, ends);
  at1200.send_timed(whole.start / 1000, LINE_8N1_300, 'G', ends);
  at1200.advance(5000000);
  std::vector<ReceivedChar> got = at1200.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, 'G');
  EXPECT_FALSE(got[0].framing_error);

  // Changed half way through its fifth bit (data bit 3): the bits before keep
  // 300 bit/s, the rest of that bit and the later ones go at 1200.
  LineFrame split = line_frame('G', LINE_300_8N1, 1000000000);
  LineFrame before = split;
  line_frame_retime(&split, split.start + 4 * bit300 + bit300 / 2, LINE_1200_8N1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(split.bit_end[i], before.bit_end[i]) << i;
  EXPECT_NEAR(static_cast<double>(split.bit_end[4] - split.start),
              4 * bit300 + bit300 / 2 + bit1200 / 2, 10.0);
  EXPECT_NEAR(static_cast<double>(split.bit_end[9] - split.bit_end[8]), bit1200, 10.0);
  LineReceiver at300(LINE_8N1_300);
  to_us(split, ends);
  at300.send_timed(split.start / 1000, LINE_8N1_300, 'G', ends);
  at300.advance(5000000);
  got = at300.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].value != 'G' || got[0].framing_error);  // no longer the 'G' it began as
}

}  // namespace
