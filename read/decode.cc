// The decoding of a radio image into a personality.
#include "read/decode.h"

#include <stdio.h>
#include <string.h>

#include "personality/image.h"

namespace {

// Turns a raw radio image into a personality record in two stages: decode_options fills the header
// and yields the band code and channel count, and decode_channels uses both to walk the slots.
// decode_image runs them in that order on a zeroed record, which they rely on, since empty
// frequencies and cleared light flags are simply not written. The frequency step is carried from
// word to word, so slots must be decoded in order, receive before transmit.
const DecodeBand LOW_BAND = {1, 64, 0.005, -20.8, 29.0};
const DecodeBand VHF_BAND = {1, 64, 0.005, -82.2, 90.0};
const DecodeBand UHF_BAND = {1, 128, 0.00625, 82.2, 90.0};
const DecodeBand BAND_800 = {2, 128, 0.00625, 82.2, 90.0};

// Decodes the synthesizer word at image byte `w`. `step` is the step of the
// whole decoding: a word with reference code 5 or 6 sets it, and it carries
// over to the words after it. Returns 0.0 for an empty word.
double decode_word(const uint8_t* image, uint16_t w, const DecodeBand& b, double& step) {
  uint8_t reference = image[w] & SYNTH_REFERENCE;
  if (reference == REFERENCE_6_25_KHZ) step = 0.00625;
  if (reference == REFERENCE_5_KHZ) step = 0.005;
  // Q has 10 bits spread over three bytes. For 85 72 90 it is 512 + 228 + 1 = 741; the remainder
  // is 16, so in the VHF band N = 741 * 64 + 16 = 47440, or 237.2 MHz before the receive
  // correction.
  auto q = static_cast<uint16_t>(((image[w] & SYNTH_Q_BIT9) << 2) | (image[w + 1] << 1) |
                                 ((image[w + 2] & SYNTH_Q_BIT0) >> 7));
  // Q alone decides that a word is empty, but its reference code has already changed the step for
  // later words.
  if (q == 0) return 0.0;
  // N can exceed 16 bits: 1023 * 128 + 127 is 131071.
  int32_t n = static_cast<int32_t>(q) * b.modulus + (image[w + 2] & SYNTH_REMAINDER);
  return static_cast<double>(static_cast<int32_t>(b.multiplier) * n) * step;
}

// The squelch word at image bytes `low` and `low` + 1: value, type and tail elimination.
void decode_squelch_word(const uint8_t* image, uint16_t low, uint16_t& value, uint16_t& type,
                         uint16_t& ste) {
  uint8_t high = image[low + 1];
  value = static_cast<uint16_t>(((high & SQUELCH_VALUE_HIGH) << 8) | image[low]);
  // Value 0 means no squelch whatever the mark says; the tail elimination bit below still counts.
  if (value == 0) {
    type = SQUELCH_NONE;
  } else {
    switch (high >> 6) {
      case 0: type = SQUELCH_TONE; break;
      case 1: type = SQUELCH_CODE; break;
      default: type = SQUELCH_CODE_INVERTED; break;  // marks 2 and 3
    }
  }
  ste = (high & SQUELCH_STE) != 0 ? 1 : 0;
}

}  // namespace

const DecodeBand* decode_band(uint8_t band_code) {
  switch (band_code) {
    case 0:
    case 1: return &LOW_BAND;
    case 2:
    case 3: return &VHF_BAND;
    case 4:
    case 5: return &UHF_BAND;
    case 7: return &BAND_800;
    default: return nullptr;
  }
}

int decode_options(const uint8_t* image, const char* radio_version, Personality& p,
                   uint8_t& band_code, uint8_t& count) {
  uint8_t c = image[IMAGE_BAND_TIMER] >> 4;
  // The refusal comes before the first write, so the caller's outputs stay untouched.
  if (decode_band(c) == nullptr) return 0;

  // The version stamp never reaches byte 19, the first byte of radio_text.
  uint8_t* sw = p.radio_software();
  size_t len = radio_version != nullptr ? strlen(radio_version) : 0;
  if (len > 2) len = 2;
  if (len > 0) memcpy(sw, radio_version, len);
  sw[len] = 0;
  // The second character must move before the dot overwrites it: "13" becomes "1.3". With an empty
  // version this copies a byte that only the caller's zeroing has set.
  sw[2] = sw[1];
  sw[1] = '.';

  // Closes the gaps in the radio codes: 2 and 3 give band 2, 4 gives 3, 5 gives 4, and 7 goes
  // through 6 to 5.
  uint8_t band = c == 2 ? 3 : c;
  if (band >= 3) --band;
  if (band == 6) --band;
  p.set_band(band);

  uint8_t t = image[IMAGE_BAND_TIMER] & 0x0F;
  p.set_cct_timer(t == IMAGE_TIMER_DISABLED ? 0 : static_cast<uint8_t>(t + 1));

  if ((image[IMAGE_LIGHT_FLAGS] & IMAGE_FLASH_DISPLAY) != 0) p.set_flash_display_lights(1);
  if ((image[IMAGE_LIGHT_FLAGS] & IMAGE_FLASH_CHANNEL) != 0) p.set_flash_channel_lights(1);

  switch (image[IMAGE_CHANNEL_COUNT]) {
    case 2: p.set_channel_count_code(0); count = 2; break;
    case 8: p.set_channel_count_code(1); count = 8; break;
    case 16: p.set_channel_count_code(2); count = 16; break;
    // The stored code is the same as for two channels; only count 0 tells the caller to decode
    // none.
    default: p.set_channel_count_code(0); count = 0; break;
  }
  band_code = c;
  return 1;
}

void decode_channels(const uint8_t* image, uint8_t band_code, uint8_t count, Personality& p) {
  const DecodeBand* b = decode_band(band_code);
  if (b == nullptr) return;
  if (count > IMAGE_SLOT_COUNT) count = IMAGE_SLOT_COUNT;
  // Set once before the loop, not per channel, so that a step named in one slot reaches the next.
  double step = b->starting_step;
  for (uint8_t i = 0; i < count; ++i) {
    auto s = static_cast<uint16_t>(IMAGE_SLOTS + IMAGE_SLOT_SIZE * i);
    ChannelRecord r = p.channel(i);
    double rx = decode_word(image, static_cast<uint16_t>(s + SLOT_RX_SYNTH), *b, step);
    if (rx != 0.0) {
      rx += b->receive_correction;
      r.set_rx_freq(rx < b->receive_limit ? 0.0 : rx);
    }
    double tx = decode_word(image, static_cast<uint16_t>(s + SLOT_TX_SYNTH), *b, step);
    // Unlike the receive word, this one holds the frequency itself: no correction and no limit.
    if (tx != 0.0) r.set_tx_freq(tx);
    decode_squelch(image, s, r);
  }
}

void decode_squelch(const uint8_t* image, uint16_t slot, ChannelRecord r) {
  uint16_t value;
  uint16_t type;
  uint16_t ste;
  decode_squelch_word(image, static_cast<uint16_t>(slot + SLOT_RX_SQUELCH), value, type, ste);
  r.set_rx_squelch_value(value);
  r.set_rx_squelch_type(type);
  r.set_rx_ste(ste);
  decode_squelch_word(image, static_cast<uint16_t>(slot + SLOT_TX_SQUELCH), value, type, ste);
  r.set_tx_squelch_value(value);
  r.set_tx_squelch_type(type);
  r.set_tx_ste(ste);
  // The flag is taken from the transmit word only; the same bit of the receive word is ignored.
  r.set_cct_enable((image[slot + SLOT_TX_SQUELCH + 1] & SQUELCH_CCT) != 0 ? 1 : 0);
}

int decode_image(const uint8_t* image, const char* radio_version, Personality& p, char* message,
                 uint16_t message_size) {
  memset(p.bytes, 0, sizeof p.bytes);
  if (message_size > 0) message[0] = 0;
  uint8_t band_code = 0;
  uint8_t count = 0;
  if (decode_options(image, radio_version, p, band_code, count) == 0) {
    snprintf(message, message_size,
             "radio band code %u in image byte 1 is not a band of this radio family",
             static_cast<unsigned>(image[IMAGE_BAND_TIMER] >> 4));
    return 0;
  }
  decode_channels(image, band_code, count, p);
  return 1;
}
