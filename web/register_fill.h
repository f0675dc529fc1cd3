// A register filled with made-up units and histories, for the web view's
// benchmark and its browser test: real events recorded through the Register,
// each a backup and a write of personalities that differ from one another.
#pragma once

#include <stdint.h>

#include <string>

#include "register/register.h"

struct FillPlan {
  int64_t units = 10;
  int events_per_unit = 4;  // backups and writes, alternating, a backup first
  int fleets = 5;           // fleet names FLEET-1 ... (units spread over them)
  std::string tag_prefix = "U";  // tags U000001, U000002, ...
};

// Adds the units of `plan` with their histories. The personalities written
// come from a small pool (so the register holds a few dozen images, as a shop
// with a few fleet personalities does); each write changes a channel's
// receive frequency from the one before. Commits are not synced while it fills.
void fill_register(Register& reg, const FillPlan& plan);

// The personality `variant` of the pool: 16 VHF channels, channel
// 1 + variant % 16 received 12.5 kHz per step higher, `text` in radio text line 1.
Bytes pool_personality(int variant, const std::string& text);
// The image radwrite makes of `personality`.
Bytes personality_image(const Bytes& personality);
