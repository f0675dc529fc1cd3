// Where in a personality the suite's check before encoding finds its fault, so
// that perconv can name the place in the JSON or CSV the value came from.
#pragma once

#include <optional>
#include <string>

#include "personality/personality.h"

struct ValidationFault {
  enum Field { HEADER, TX_FREQ, RX_FREQ, TX_SQUELCH, RX_SQUELCH, UNKNOWN };
  std::string message;  // validate_personality's line, e.g. "channel 3: receive frequency ..."
  Field field;
  int channel;  // record index from 0 for a channel field, else -1
};

// Nothing when validate_personality accepts `p`. Otherwise its line, and the
// field it is about: found by checking the header alone, then each channel field
// alone, in the order the check itself goes. UNKNOWN when no single field is refused.
// `any_frequency`: the band check is skipped (validate_personality's flag).
std::optional<ValidationFault> validation_fault(const Personality& p, bool any_frequency = false);
