// Finding the field behind a refusal of validate_personality by checking the
// fields one at a time, so the check itself stays the only authority.
#include "perconv/validation.h"

#include <string.h>

#include "write/validate.h"

namespace {

// Finds which field validate_personality objects to by running that same check on zeroed copies
// that carry the header and one channel field. validation_fault tries the whole personality, then
// the header from header_only, then the single fields, and returns at the first refusal. refusal
// turns the check's result round: no value means accepted, a value is the message. The caller's
// personality is left unchanged.
std::optional<std::string> refusal(const Personality& p, bool any_frequency) {
  char message[VALIDATE_MESSAGE_SIZE];
  if (validate_personality(p, message, sizeof message, any_frequency ? 1 : 0) != 0) return std::nullopt;
  return std::string(message);
}

// `p` with every channel record of the table cleared; an empty channel is valid.
Personality header_only(const Personality& p) {
  Personality q = p;
  memset(q.bytes + OFFSET_CHANNELS, 0, PERSONALITY_SIZE - OFFSET_CHANNELS);
  return q;
}

}  // namespace

std::optional<ValidationFault> validation_fault(const Personality& p, bool any_frequency) {
  std::optional<std::string> whole = refusal(p, any_frequency);
  if (!whole) return std::nullopt;

  const Personality header = header_only(p);
  // Must come before the channels: each probe below contains the header, so a bad one would be
  // blamed on channel 0's transmit frequency.
  if (std::optional<std::string> m = refusal(header, any_frequency)) {
    return ValidationFault{*m, ValidationFault::HEADER, -1};
  }
  uint8_t count = channel_count(p.channel_count_code());
  for (uint8_t i = 0; i < count; ++i) {
    ConstChannelRecord from = p.channel(i);
    for (ValidationFault::Field field : {ValidationFault::TX_FREQ, ValidationFault::RX_FREQ,
                                         ValidationFault::TX_SQUELCH, ValidationFault::RX_SQUELCH}) {
      Personality q = header;
      ChannelRecord to = q.channel(i);
      switch (field) {
        case ValidationFault::TX_FREQ: to.set_tx_freq(from.tx_freq()); break;
        case ValidationFault::RX_FREQ: to.set_rx_freq(from.rx_freq()); break;
        case ValidationFault::TX_SQUELCH:
          // Type and value go together, because the type decides how the value is read.
          to.set_tx_squelch_type(from.tx_squelch_type());
          to.set_tx_squelch_value(from.tx_squelch_value());
          break;
        default:
          to.set_rx_squelch_type(from.rx_squelch_type());
          to.set_rx_squelch_value(from.rx_squelch_value());
          break;
      }
      if (std::optional<std::string> m = refusal(q, any_frequency)) return ValidationFault{*m, field, i};
    }
  }
  // Reached when the parts pass alone but not together.
  return ValidationFault{*whole, ValidationFault::UNKNOWN, -1};
}
