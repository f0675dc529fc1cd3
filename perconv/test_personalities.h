// Test helper: random personalities of the kind the read program writes (every
// byte it does not set is 0), and the same with texts as a technician adds them.
#pragma once

#include <string.h>

#include <random>

#include "personality/personality.h"

struct BandPlan {
  double low, high;         // the band's operating range in MHz
  double step;              // the synthesizer step the radio decodes with
  double multiplier;        // 2 for the 800 band
  double receive_offset;    // added to a receive frequency before the synthesizer
};

// Indexed by band code 0 to 5.
inline BandPlan band_plan(uint8_t band) {
  switch (band) {
    case 0: return {29.7, 42.0, 0.005, 1, 20.8};
    case 1: return {42.0, 50.0, 0.005, 1, 20.8};
    case 2: return {150.0, 174.0, 0.005, 1, 82.2};
    case 3: return {403.0, 420.0, 0.00625, 1, -82.2};
    case 4: return {450.0, 470.0, 0.00625, 1, -82.2};
    default: return {806.0, 825.0, 0.00625, 2, -82.2};  // and 851 - 870, see frequency()
  }
}

class RandomPersonalities {
 public:
  explicit RandomPersonalities(uint32_t seed) : rng_(seed) {}

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  // A frequency of the band as the read program computes it from a synthesizer
  // word: M * N * S, less the receive offset for a receive frequency. VHF picks
  // either step.
  double frequency(uint8_t band, bool receive) {
    BandPlan plan = band_plan(band);
    if (band == 5 && pick(0, 1) == 1) {
      plan.low = 851.0;  // the repeater outputs, also transmitted on in talk-around
      plan.high = 870.0;
    }
    double step = band == 2 && pick(0, 1) == 1 ? 0.00625 : plan.step;
    double offset = receive ? plan.receive_offset : 0.0;
    double unit = plan.multiplier * step;
    int low = static_cast<int>((plan.low + offset) / unit) + 1;
    int high = static_cast<int>((plan.high + offset) / unit);
    return plan.multiplier * pick(low, high) * step - offset;
  }

  uint16_t squelch_value(uint16_t type) {
    switch (type) {
      case SQUELCH_CODE:
      case SQUELCH_CODE_INVERTED: return DIGITAL_CODES[pick(0, DIGITAL_CODE_COUNT - 1)].key;
      case SQUELCH_TONE: return static_cast<uint16_t>(pick(670, 2541));
      default: return 0;
    }
  }

  // Every band, channel count and squelch type; `with_texts` adds a date, radio
  // text and a version as a programmed radio's file has them.
  Personality make(bool with_texts) {
    Personality p;
    memset(p.bytes, 0, sizeof p.bytes);
    uint8_t band = static_cast<uint8_t>(pick(0, BAND_COUNT - 1));
    p.set_band(band);
    p.set_cct_timer(static_cast<uint8_t>(pick(0, 15)));
    p.set_channel_count_code(static_cast<uint8_t>(pick(0, CHANNEL_COUNT_CODES - 1)));
    p.set_flash_display_lights(static_cast<uint8_t>(pick(0, 1)));
    p.set_flash_channel_lights(static_cast<uint8_t>(pick(0, 1)));
    // radread: the version's two characters around '.', or NUL '.' NUL without one.
    uint8_t* sw = p.radio_software();
    sw[1] = '.';
    if (pick(0, 3) != 0) {
      sw[0] = static_cast<uint8_t>('0' + pick(0, 9));
      sw[2] = static_cast<uint8_t>('0' + pick(0, 9));
    }
    if (with_texts) {
      snprintf(reinterpret_cast<char*>(p.last_programmed()), LAST_PROGRAMMED_SIZE, "%02d/%02d/%02d",
               pick(1, 12), pick(1, 28), pick(0, 99));
      for (uint8_t line = 0; line < RADIO_TEXT_LINES; ++line) {
        int length = pick(0, RADIO_TEXT_LINE_SIZE - 1);
        for (int k = 0; k < length; ++k) p.radio_text(line)[k] = static_cast<uint8_t>(pick(0x20, 0x7E));
      }
    }
    uint8_t count = channel_count(p.channel_count_code());
    for (uint8_t i = 0; i < count; ++i) {
      ChannelRecord r = p.channel(i);
      int shape = pick(0, 9);
      if (shape == 0) continue;  // an empty channel
      r.set_rx_freq(frequency(band, true));
      r.set_tx_freq(shape == 1 ? 0.0 : frequency(band, false));
      uint16_t tx_type = static_cast<uint16_t>(pick(0, 3));
      uint16_t rx_type = static_cast<uint16_t>(pick(0, 3));
      r.set_tx_squelch_type(tx_type);
      r.set_tx_squelch_value(squelch_value(tx_type));
      r.set_rx_squelch_type(rx_type);
      r.set_rx_squelch_value(squelch_value(rx_type));
      r.set_tx_ste(static_cast<uint16_t>(pick(0, 1)));
      r.set_rx_ste(static_cast<uint16_t>(pick(0, 1)));
      r.set_cct_enable(static_cast<uint16_t>(pick(0, 1)));
    }
    return p;
  }

 private:
  std::mt19937 rng_;
};

inline bool same_bytes(const Personality& a, const Personality& b) {
  return memcmp(a.bytes, b.bytes, PERSONALITY_SIZE) == 0;
}
