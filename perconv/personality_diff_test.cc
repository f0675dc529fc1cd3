// --diff: the differing fields by name, one per line.
#include "perconv/personality_diff.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

Personality blank() {
  Personality p;
  memset(p.bytes, 0, sizeof p.bytes);
  p.set_band(2);
  p.set_channel_count_code(0);
  return p;
}

TEST(PersonalityDiff, EqualPersonalitiesGiveNoLines) {
  Personality a = blank(), b = blank();
  // Unused bytes are not fields: after a text's NUL, and beyond the channel count.
  b.last_programmed()[9] = 'x';
  b.channel(5).set_rx_freq(1.0);
  EXPECT_TRUE(personality_diff(a, b).empty());
}

TEST(PersonalityDiff, NamesEachDifferingField) {
  Personality a = blank(), b = blank();
  b.set_cct_timer(4);
  memcpy(b.last_programmed(), "06/14/91", 8);
  memcpy(b.radio_software(), "1.2", 3);
  memcpy(b.radio_text(1), "Fleet \"12\"\x01", 11);
  a.channel(2 - 1).set_rx_freq(155.0);
  b.channel(2 - 1).set_rx_freq(155.00625);
  b.channel(0).set_tx_freq(-0.0);
  a.channel(0).set_tx_squelch_type(SQUELCH_CODE);
  a.channel(0).set_tx_squelch_value(19);
  b.channel(0).set_tx_squelch_type(SQUELCH_TONE);
  b.channel(0).set_tx_squelch_value(670);
  b.channel(0).set_rx_squelch_type(SQUELCH_CODE_INVERTED);  // value 0 on both sides
  b.channel(1).set_cct_enable(1);
  std::vector<std::string> expected = {
      "cct_timer 0 -> 4",
      "last_programmed \"\" -> \"06/14/91\"",
      "radio_software \"\\x00\\x00\\x00\" -> \"1.2\"",
      "radio_text line 2 \"\" -> \"Fleet \\\"12\\\"\\x01\"",
      "channel 1 tx_freq 0.0 -> -0.0",
      "channel 1 tx_squelch_type 1 (code) -> 3 (tone)",
      "channel 1 tx_squelch_value 19 (code 023) -> 670 (67.0 Hz)",
      "channel 1 rx_squelch_type 0 (none) -> 2 (inverted code)",
      "channel 2 rx_freq 155.0 -> 155.00625",
      "channel 2 cct_enable 0 -> 1",
  };
  EXPECT_EQ(personality_diff(a, b), expected);
}

// A frequency is compared as the radio holds it: the last bit of a decimal that
// went through a CSV and back, or through a radio, is no difference.
TEST(PersonalityDiff, FrequenciesTheRadioHoldsAlikeAreNoDifference) {
  Personality a = blank(), b = blank();
  a.set_band(4);
  b.set_band(4);
  a.channel(0).set_tx_freq(458.025);
  b.channel(0).set_tx_freq(458.02500000000003);
  a.channel(0).set_rx_freq(468.025);
  b.channel(0).set_rx_freq(468.03125);  // one step away: a difference
  EXPECT_EQ(personality_diff(a, b),
            std::vector<std::string>{"channel 1 rx_freq 468.025 -> 468.03125"});
}

TEST(PersonalityDiff, ComparesTheChannelsOfTheLargerCount) {
  Personality a = blank(), b = blank();
  b.set_channel_count_code(1);
  b.channel(7).set_tx_ste(1);
  a.channel(7).set_tx_ste(1);  // beyond a's count, but compared: b uses channel 8
  b.channel(6).set_rx_ste(1);
  std::vector<std::string> expected = {"channel_count_code 0 -> 1", "channel 7 rx_ste 0 -> 1"};
  EXPECT_EQ(personality_diff(a, b), expected);
}

}  // namespace
