// The encoding of a personality into the radio image.
#include "write/encode.h"

#include "personality/band_range.h"
#include "personality/image.h"
#include "personality/personality.h"

namespace {

// Turns a personality into the bytes of a radio image and answers how the radio would hold a given
// frequency. encode_options writes the header and returns the band code with which encode_channels
// picks its parameters; that one then fills each slot with receive word, transmit word and
// squelch. Most bits are ORed in, so the image must start as zeros and the order of steps counts.
// The held_ functions repeat the step arithmetic of encode_word without an image, and the two must
// stay in agreement.
constexpr double TWO_31 = 2147483648.0;
// From 2^52 on, neighbouring doubles are at least 1 apart, so such a value has no fraction to cut
// off.
constexpr double TWO_52 = 4503599627370496.0;

double magnitude(double x) { return x < 0.0 ? -x : x; }

const EncodeBand LOW_BAND = {20.8, STEP_5_KHZ, 1.0, 64.0, REFERENCE_5_KHZ, false};
const EncodeBand VHF_BAND = {82.2, STEP_5_KHZ, 1.0, 64.0, REFERENCE_5_KHZ, true};
const EncodeBand UHF_BAND = {-82.2, STEP_6_25_KHZ, 1.0, 128.0, REFERENCE_6_25_KHZ, false};
// The multiplier doubles the step to 12.5 kHz: 806.0125 MHz received is 723.8125 after the offset,
// or 57905 steps.
const EncodeBand BAND_800 = {-82.2, STEP_6_25_KHZ, 2.0, 128.0, REFERENCE_6_25_KHZ, false};

// The VHF step as last chosen in one run of encode_channels.
struct StepChoice {
  double step = 0.0;
  uint8_t reference = 0;
  bool chosen = false;
};

// Encodes frequency `f` (MHz, receive offset already applied) into the
// synthesizer word at image byte `w`; leaves it alone when f is not encoded.
void encode_word(uint8_t* image, uint16_t w, double f, const EncodeBand& b, uint8_t band,
                 StepChoice& choice) {
  double step = b.step;
  uint8_t reference = b.reference;
  if (b.vhf) {
    // Every frequency of the run takes part in the choice, encoded or not:
    // an off-raster one takes the step of the latest one on a raster.
    if (on_raster(f, STEP_5_KHZ)) {
      // A frequency on both rasters ends up here because 5 kHz is tried first: 155.0 MHz is 31000
      // steps of 5 kHz, though also 24800 of 6.25 kHz. An empty frequency counts as well: a
      // transmit value of 0.0 sets the choice back to 5 kHz.
      choice = {STEP_5_KHZ, REFERENCE_5_KHZ, true};
    } else if (on_raster(f, STEP_6_25_KHZ)) {
      choice = {STEP_6_25_KHZ, REFERENCE_6_25_KHZ, true};
    }
    if (!choice.chosen) return;
    step = choice.step;
    reference = choice.reference;
  }
  // Written as a negated comparison so that NaN returns too. A frequency exactly at the threshold
  // is not encoded.
  if (!(f > encode_threshold(band))) return;
  // The allowance lifts a quotient that binary rounding left just under a whole number, which
  // truncation would otherwise turn into one step too few.
  double n = f / (step * b.multiplier) + ROUNDING_ALLOWANCE;
  // A quotient of 2^31 steps is far beyond any band; the divider could not hold it.
  if (!(n < TWO_31)) return;
  double np = n / b.modulus;
  double q_whole = truncate_toward_zero(np);
  auto q = static_cast<uint32_t>(q_whole);
  auto r = static_cast<uint32_t>(truncate_toward_zero((np - q_whole) * b.modulus));
  // Bit 9 of q goes to the top of the first byte, bits 8 to 1 fill the second and bit 0 tops the
  // third, above the remainder. VHF receive 155.0 is 237.2 MHz, 47440 steps, q 741 and r 16, which
  // gives 85 72 90 in hex. ORing keeps the high-transmit flag set earlier.
  image[w] = static_cast<uint8_t>(image[w] | ((q & 0x200) >> 2) | reference);
  image[w + 1] = static_cast<uint8_t>(image[w + 1] | ((q & 0x1FE) >> 1));
  image[w + 2] = static_cast<uint8_t>(image[w + 2] | ((q & 1) << 7) | (r & SYNTH_REMAINDER));
}

// The squelch word at image bytes `low` and `low` + 1, from a type and a value.
void encode_squelch_word(uint8_t* image, uint16_t low, uint16_t type, uint16_t value) {
  uint8_t mark;
  switch (type) {
    case SQUELCH_CODE: mark = SQUELCH_MARK_CODE; break;
    case SQUELCH_CODE_INVERTED: mark = SQUELCH_MARK_INVERTED; break;
    case SQUELCH_TONE: mark = 0; break;
    default: return;
  }
  image[low] = static_cast<uint8_t>(value & 0xFF);
  // Assigned, not ORed, so the STE and CCT flags in this byte can only be added after this call.
  image[low + 1] = static_cast<uint8_t>((value >> 8) | mark);
}

}  // namespace

double truncate_toward_zero(double x) {
  double m = magnitude(x);
  if (!(m < TWO_52)) return x;  // NaN, an infinity, or already whole
  double high = 0.0;
  if (m >= TWO_31) {
    // Split off the multiples of 2^31 so that each part fits a 32-bit integer;
    // both the division by a power of two and the subtraction are exact.
    high = static_cast<double>(static_cast<int32_t>(m / TWO_31)) * TWO_31;
    m -= high;
  }
  double t = high + static_cast<double>(static_cast<int32_t>(m));
  return x < 0.0 ? -t : t;
}

int on_raster(double x, double s) {
  double q = x / s;
  double ip = truncate_toward_zero(q);
  double fr = q - ip;
  double a = magnitude(fr) + RASTER_TOLERANCE;
  double b = magnitude(ip);
  // A quotient just short of a whole number is measured against the next one: 999.99999999999 has
  // the whole part 999, but b becomes 1000.
  if (a >= 1.0) b += 1.0;
  return magnitude(q) - b <= RASTER_TOLERANCE ? 1 : 0;
}

const EncodeBand* encode_band(uint8_t band_code) {
  switch (band_code) {
    case 0:
    case 1: return &LOW_BAND;
    case 2:
    case 3: return &VHF_BAND;
    case 4:
    case 5:
    case 6: return &UHF_BAND;
    case 7: return &BAND_800;
    default: return nullptr;
  }
}

double encode_threshold(uint8_t band) { return band <= 1 ? 25.0 : 100.0; }

uint8_t encode_options(const Personality& p, uint8_t* image) {
  image[IMAGE_FORMAT] = IMAGE_FORMAT_VALUE;
  uint8_t c = radio_band_code(p.band());
  // The band code fills the high four bits and the timer less one the low four: code 3 with timer
  // 15 gives 0x3E.
  image[IMAGE_BAND_TIMER] = static_cast<uint8_t>(c << 4);
  if (p.cct_timer() == 0) {
    image[IMAGE_BAND_TIMER] |= IMAGE_TIMER_DISABLED;
  } else {
    image[IMAGE_BAND_TIMER] |= static_cast<uint8_t>(p.cct_timer() - 1);
  }
  // The first flag is assigned and the second ORed, so swapping these two lines would lose the
  // channel flag.
  if (p.flash_display_lights() != 0) image[IMAGE_LIGHT_FLAGS] = IMAGE_FLASH_DISPLAY;
  if (p.flash_channel_lights() != 0) image[IMAGE_LIGHT_FLAGS] |= IMAGE_FLASH_CHANNEL;
  image[IMAGE_CHANNEL_COUNT] = channel_count(p.channel_count_code());
  image[IMAGE_FIXED_6] = IMAGE_FIXED_6_VALUE;
  image[IMAGE_FIXED_7] = IMAGE_FIXED_7_VALUE;
  return c;
}

void encode_channels(const Personality& p, uint8_t* image, uint8_t band_code) {
  const EncodeBand* b = encode_band(band_code);
  uint8_t count = channel_count(p.channel_count_code());
  if (b == nullptr) return;
  // Lives outside the loop so that the VHF step carries from receive to transmit and on to the
  // next channel. Encoding in another order could change the words of off-raster frequencies.
  StepChoice choice;
  for (uint8_t i = 0; i < count; ++i) {
    ConstChannelRecord r = p.channel(i);
    auto s = static_cast<uint16_t>(IMAGE_SLOTS + IMAGE_SLOT_SIZE * i);
    encode_word(image, static_cast<uint16_t>(s + SLOT_RX_SYNTH), r.rx_freq() + b->receive_offset, *b,
                p.band(), choice);
    double tx = r.tx_freq();
    auto w = static_cast<uint16_t>(s + SLOT_TX_SYNTH);
    // Overwrites the byte, so it must come before encode_word and encode_squelch, which both OR
    // into it. The flag is set even when the frequency itself is not encoded.
    if (tx >= TX_HIGH_LIMIT) image[w] = SYNTH_TX_HIGH;
    encode_word(image, w, tx, *b, p.band(), choice);
    encode_squelch(r, image, s);
  }
}

void encode_squelch(ConstChannelRecord r, uint8_t* image, uint16_t slot) {
  auto rx = static_cast<uint16_t>(slot + SLOT_RX_SQUELCH);
  auto tx = static_cast<uint16_t>(slot + SLOT_TX_SQUELCH);
  encode_squelch_word(image, rx, r.rx_squelch_type(), r.rx_squelch_value());
  if (r.rx_ste() != 0) image[rx + 1] |= SQUELCH_STE;
  encode_squelch_word(image, tx, r.tx_squelch_type(), r.tx_squelch_value());
  if (r.tx_squelch_type() == SQUELCH_TONE && r.tx_squelch_value() < LOW_TONE_LIMIT) {
    image[slot + SLOT_TX_SYNTH] |= SYNTH_TX_LOW_TONE;
  }
  if (r.tx_ste() != 0) image[tx + 1] |= SQUELCH_STE;
  if (r.cct_enable() != 0) image[tx + 1] |= SQUELCH_CCT;
}

int encoded_byte(uint16_t at, uint8_t channels) {
  switch (at) {
    case IMAGE_FORMAT:
    case IMAGE_BAND_TIMER:
    case IMAGE_LIGHT_FLAGS:
    case IMAGE_CHANNEL_COUNT:
    case IMAGE_FIXED_6:
    case IMAGE_FIXED_7: return 1;
    default: break;
  }
  if (channels > IMAGE_SLOT_COUNT) channels = IMAGE_SLOT_COUNT;
  return at >= IMAGE_SLOTS && at < IMAGE_SLOTS + IMAGE_SLOT_SIZE * channels ? 1 : 0;
}

void keep_radio_bytes(uint8_t* image, const uint8_t* radio, uint8_t channels) {
  for (uint16_t at = 0; at < IMAGE_SIZE; ++at) {
    if (encoded_byte(at, channels) == 0) image[at] = radio[at];
  }
  // The copy also brought in the radio's checksum bytes, which belong to its own image, so sealing
  // has to come last.
  image_seal(image);
}

namespace {

// The steps of `mhz` with steps of `step` MHz, as encode_word counts them.
double steps_of(const EncodeBand& b, int receive, double mhz, double step) {
  return truncate_toward_zero((mhz + (receive != 0 ? b.receive_offset : 0.0)) / (step * b.multiplier) +
                              ROUNDING_ALLOWANCE);
}

}  // namespace

int held_steps(uint8_t band, int receive, double mhz, double* steps, double* step) {
  // The difference is NaN for NaN and the infinities, so only finite numbers pass.
  if (band >= BAND_COUNT || !(mhz - mhz == 0.0)) return 0;
  const EncodeBand& b = *encode_band(radio_band_code(band));
  double s = b.step;
  if (b.vhf) {
    const double f = mhz + (receive != 0 ? b.receive_offset : 0.0);
    if (on_raster(f, STEP_5_KHZ)) {
      s = STEP_5_KHZ;
    } else if (on_raster(f, STEP_6_25_KHZ)) {
      s = STEP_6_25_KHZ;
    } else {
      // There is no earlier channel to take a step from here, unlike in encode_word.
      return 0;
    }
  }
  *steps = steps_of(b, receive, mhz, s);
  *step = s;
  return 1;
}

int held_in_band(uint8_t band, int receive, double mhz) {
  double steps = 0, step = 0;
  if (held_steps(band, receive, mhz, &steps, &step) == 0) return frequency_in_band(band, mhz);
  const EncodeBand& b = *encode_band(radio_band_code(band));
  for (const FrequencyRange& r : BAND_RANGES[band]) {
    // The edges are counted in the step size chosen for `mhz`, and with the same offset, so that
    // the counts can be compared. A range with a high edge of 0 is passed over.
    if (r.high != 0 && steps >= steps_of(b, receive, range_edge_mhz(r.low), step) &&
        steps <= steps_of(b, receive, range_edge_mhz(r.high), step)) {
      return 1;
    }
  }
  return 0;
}

int held_alike(uint8_t band, int receive, double a, double b) {
  double sa = 0, sb = 0, step_a = 0, step_b = 0;
  if (held_steps(band, receive, a, &sa, &step_a) == 0 ||
      held_steps(band, receive, b, &sb, &step_b) == 0) {
    return a == b;
  }
  // Counts of different step sizes say nothing side by side, so both are turned back into MHz
  // first.
  return sa * step_a == sb * step_b;
}
