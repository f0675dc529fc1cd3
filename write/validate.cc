// The check run before a personality is encoded.
#include "write/validate.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "personality/band_range.h"
#include "personality/image.h"
#include "write/encode.h"

namespace {

// Writes one line into the caller's buffer and returns 0, the result of a refusal.
__attribute__((format(printf, 3, 4))) int refuse(char* message, uint16_t size, const char* format,
                                                  ...) {
  va_list args;
  va_start(args, format);
  if (size > 0) vsnprintf(message, size, format, args);
  va_end(args);
  return 0;
}

// Room for the text of any frequency the check quotes.
constexpr uint16_t FREQUENCY_TEXT_SIZE = 28;

// Infinities and NaN give NaN for x - x; no math library is needed.
bool is_finite_number(double x) { return x - x == 0.0; }

// Checks one frequency of channel `n` (from 1). `receive` selects the receive
// offset, which the encoding adds before it tests and divides.
int check_frequency(const Personality& p, uint8_t n, bool receive, double f, int any_frequency,
                    char* message, uint16_t size) {
  const char* what = receive ? "receive" : "transmit";
  if (f == 0.0) return 1;  // no frequency
  if (!is_finite_number(f)) {
    return refuse(message, size, "channel %u: %s frequency is not a finite number", n, what);
  }
  char text[FREQUENCY_TEXT_SIZE];
  frequency_text(f, text, sizeof text);
  if (f < 0.0) return refuse(message, size, "channel %u: %s frequency %s MHz is negative", n, what, text);
  if (any_frequency == 0 && check_band_frequency(p.band(), n, !receive, f, message, size) == 0) {
    return 0;
  }

  // The limits of the encoding, which hold with any frequency: no frequency of
  // a band's own ranges comes near them.
  const EncodeBand& b = *encode_band(radio_band_code(p.band()));
  double offset = receive ? b.receive_offset : 0.0;
  double fe = f + offset;
  double threshold = encode_threshold(p.band());
  if (!(fe > threshold)) {
    return refuse(message, size,
                  "channel %u: %s frequency %s MHz is too low for band %s: it must be above %.1f MHz",
                  n, what, text, band_name(p.band()), threshold - offset);
  }

  // Below this the read program takes a receive frequency for none at all, so
  // a radio programmed with it would never read back as the file says.
  if (receive && f < receive_lower_limit(p.band())) {
    return refuse(message, size,
                  "channel %u: %s frequency %s MHz is too low for band %s: it must be at least %.1f MHz",
                  n, what, text, band_name(p.band()), receive_lower_limit(p.band()));
  }

  double step = b.step * b.multiplier;
  if (b.vhf) {
    if (on_raster(fe, STEP_5_KHZ)) {
      step = STEP_5_KHZ;
    } else if (on_raster(fe, STEP_6_25_KHZ)) {
      step = STEP_6_25_KHZ;
    } else {
      return refuse(message, size,
                    "channel %u: %s frequency %s MHz is not a whole number of 5 kHz or 6.25 kHz steps",
                    n, what, text);
    }
  } else if (!on_raster(fe, step)) {
    return refuse(message, size, "channel %u: %s frequency %s MHz is not a whole number of %g kHz steps",
                  n, what, text, step * 1000.0);
  }

  // The synthesizer word keeps 10 bits of the divider quotient.
  double q = truncate_toward_zero((fe / step + ROUNDING_ALLOWANCE) / b.modulus);
  if (q > SYNTH_Q_MAX) {
    return refuse(message, size, "channel %u: %s frequency %s MHz is too high for band %s", n, what,
                  text, band_name(p.band()));
  }
  return 1;
}

// Checks the squelch type and value of one direction of channel `n` (from 1).
int check_squelch(uint8_t n, const char* direction, uint16_t type, uint16_t value, char* message,
                  uint16_t size) {
  if (type > SQUELCH_TONE) {
    return refuse(message, size, "channel %u: %s squelch type %u is not a squelch type (0 to 3)", n,
                  direction, type);
  }
  if (type == SQUELCH_NONE) return 1;  // the value is not used
  // A tone is told in the hertz it was typed in, not in the tenths stored.
  if (type == SQUELCH_TONE && value >= SQUELCH_VALUE_LIMIT) {
    return refuse(message, size, "channel %u: %s tone %u.%u Hz is above 409.5 Hz", n, direction,
                  value / 10u, value % 10u);
  }
  if (value >= SQUELCH_VALUE_LIMIT) {
    return refuse(message, size, "channel %u: %s squelch value %u is above 4095", n, direction,
                  value);
  }
  if (type == SQUELCH_TONE) {
    // A tone of 0 is encoded exactly as no squelch at all.
    if (value == 0) return refuse(message, size, "channel %u: %s tone 0.0 Hz is no tone", n, direction);
    return 1;
  }
  if (code_key_known(value) == 0) {
    return refuse(message, size, "channel %u: %s digital code key %u is not in the code table", n,
                  direction, value);
  }
  return 1;
}

}  // namespace

double receive_lower_limit(uint8_t band) { return band <= 1 ? 29.0 : 90.0; }

int check_band_frequency(uint8_t band, uint8_t channel, int transmit, double mhz, char* message,
                         uint16_t message_size) {
  if (mhz == 0.0 || held_in_band(band, transmit == 0, mhz) != 0) return 1;
  char text[FREQUENCY_TEXT_SIZE];
  char range[40];
  frequency_text(mhz, text, sizeof text);
  band_range_text(band, range, sizeof range);
  return refuse(message, message_size, "channel %u %s %s MHz is outside %s", channel,
                transmit != 0 ? "transmit" : "receive", text, range);
}

namespace {

// A used frequency that the band check refuses.
bool outside_band(uint8_t band, int receive, double mhz) {
  return mhz > 0.0 && is_finite_number(mhz) && held_in_band(band, receive, mhz) == 0;
}

// After the band check refused channel `first` (from 1): the other channels up
// to `count` that it refuses too, "; also channels 5, 7, 12", added to
// `message` as far as it has room.
void add_channels_outside(const Personality& p, uint8_t first, uint8_t count, char* message,
                          uint16_t size) {
  uint8_t others[16];
  uint8_t found = 0;
  for (uint8_t i = first; i < count; ++i) {
    ConstChannelRecord r = p.channel(i);
    if (outside_band(p.band(), 0, r.tx_freq()) || outside_band(p.band(), 1, r.rx_freq())) {
      others[found++] = static_cast<uint8_t>(i + 1);
    }
  }
  for (uint8_t k = 0; k < found; ++k) {
    size_t used = strlen(message);
    if (used + 1 >= size) return;
    if (k == 0) {
      snprintf(message + used, size - used, "; also channel%s %u", found > 1 ? "s" : "", others[k]);
    } else {
      snprintf(message + used, size - used, ", %u", others[k]);
    }
  }
}

}  // namespace

int validate_personality(const Personality& p, char* message, uint16_t message_size,
                         int any_frequency) {
  if (message_size > 0) message[0] = 0;
  if (p.band() >= BAND_COUNT) {
    return refuse(message, message_size, "band %u is not a band code (0 to 5)", p.band());
  }
  if (p.channel_count_code() >= CHANNEL_COUNT_CODES) {
    return refuse(message, message_size, "channel count code %u is not a channel count code (0 to 2)",
                  p.channel_count_code());
  }
  if (p.cct_timer() > 15) {
    return refuse(message, message_size, "carrier control timer %u is above 15 (7.5 minutes)",
                  p.cct_timer());
  }
  uint8_t count = channel_count(p.channel_count_code());
  for (uint8_t i = 0; i < count; ++i) {
    ConstChannelRecord r = p.channel(i);
    auto n = static_cast<uint8_t>(i + 1);
    // Every channel the band check refuses is named, not only the first.
    const bool tx_ok = check_frequency(p, n, false, r.tx_freq(), any_frequency, message,
                                       message_size) != 0;
    if (!tx_ok || check_frequency(p, n, true, r.rx_freq(), any_frequency, message, message_size) == 0) {
      if (any_frequency == 0 &&
          outside_band(p.band(), tx_ok ? 1 : 0, tx_ok ? r.rx_freq() : r.tx_freq())) {
        add_channels_outside(p, n, count, message, message_size);
      }
      return 0;
    }
    if (
        check_squelch(n, "transmit", r.tx_squelch_type(), r.tx_squelch_value(), message,
                      message_size) == 0 ||
        check_squelch(n, "receive", r.rx_squelch_type(), r.rx_squelch_value(), message,
                      message_size) == 0) {
      return 0;
    }
  }
  return 1;
}
