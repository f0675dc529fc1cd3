// Filling a register for the benchmark and the browser test.
#include "web/register_fill.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "personality/image.h"
#include "personality/personality.h"
#include "register/process_identity.h"
#include "write/encode.h"

// Makes made-up histories out of 32 prepared personalities and the images encoded from them, and
// records them through the Register. fill_register builds the pool first, with pool_personality
// feeding personality_image, then walks the units on one running clock and remembers which pool
// entry each unit holds. A backup records the held image; a write records it as the image before
// and moves the unit along the pool.
Bytes pool_personality(int variant, const std::string& text) {
  Personality p;
  memset(p.bytes, 0, sizeof p.bytes);
  p.set_band(2);
  p.set_channel_count_code(2);
  for (uint8_t i = 0; i < 16; i++) {
    // Whole kilohertz and half kilohertz, so every frequency is what it prints as.
    double khz = 151000.0 + 25.0 * i;
    p.channel(i).set_tx_freq(khz / 1000.0);
    // Variant 17 raises channel index 1 by 12.5 * (1 + 1) = 25 kHz: it transmits on 151.025 MHz
    // and receives on 151.050 MHz. Variants 0 to 31 are 16 channels times two steps, without a
    // repeat.
    p.channel(i).set_rx_freq((khz + (i == variant % 16 ? 12.5 * (1 + variant / 16) : 0.0)) / 1000.0);
  }
  memcpy(p.radio_text(0), text.data(), std::min<size_t>(text.size(), RADIO_TEXT_LINE_SIZE - 1));
  memcpy(p.radio_software(), "1.2", 3);
  return Bytes(p.bytes, p.bytes + sizeof p.bytes);
}

Bytes personality_image(const Bytes& personality) {
  Personality p;
  // The copy reads sizeof p.bytes bytes without a check, so a shorter personality must not be
  // passed.
  memcpy(p.bytes, personality.data(), sizeof p.bytes);
  Bytes image(IMAGE_SIZE, 0);
  uint8_t band_code = encode_options(p, image.data());
  encode_channels(p, image.data(), band_code);
  image_seal(image.data());
  return image;
}

void fill_register(Register& reg, const FillPlan& plan) {
  reg.database().execute("PRAGMA synchronous=OFF");
  constexpr int POOL = 32;
  std::vector<Bytes> personalities, images;
  for (int v = 0; v < POOL; v++) {
    personalities.push_back(pool_personality(v, "FLEET PERSONALITY " + std::to_string(v)));
    images.push_back(personality_image(personalities.back()));
  }
  const std::string process = process_identity();
  int64_t clock_ms = 1767225600000;  // 2026-01-01, a minute between events
  for (int64_t u = 1; u <= plan.units; u++) {
    char tag[32];
    snprintf(tag, sizeof tag, "%s%06lld", plan.tag_prefix.c_str(), static_cast<long long>(u));
    // With 5 fleets unit 1 goes to FLEET-2 and unit 5 to FLEET-1; plan.fleets must be at least 1.
    std::string fleet = "FLEET-" + std::to_string(1 + u % plan.fleets);
    reg.add_unit(tag, fleet, "");
    int held = static_cast<int>(u % POOL);
    for (int e = 0; e < plan.events_per_unit; e++) {
      bool backup = e % 2 == 0;
      EventStart start;
      start.uuid = new_event_uuid();
      start.tag = tag;
      start.operation = backup ? OPERATION_BACKUP : OPERATION_WRITE;
      start.started_at = utc_time(clock_ms);
      start.technician = "tech" + std::to_string(u % 7);
      start.bench = "bench" + std::to_string(u % 3);
      start.port = "/dev/ttyUSB" + std::to_string(u % 4);
      start.process = process;
      // Unit 1 starts at entry 1: its write at e = 1 takes (1 + 1 + 1) % 32 = 3, the one at e = 3
      // takes (3 + 1 + 3) % 32 = 7.
      int next = (held + 1 + e) % POOL;
      if (!backup) {
        start.image_before = images[held];
        start.personality_name = "FLEET" + std::to_string(next) + ".per";
        start.personality = personalities[next];
      }
      reg.record_start(start);
      EventEnd end;
      end.uuid = start.uuid;
      end.ended_at = utc_time(clock_ms + 30000);
      end.radio_software = "1.2";
      end.image_after = images[backup ? held : next];
      end.exit_status = 0;
      end.outcome = backup ? "backed up" : "programmed and verified";
      end.final_line = std::string(backup ? "radread" : "radwrite") + ": " + tag + ": " + end.outcome;
      reg.record_end(end);
      if (!backup) held = next;
      clock_ms += 60000;
    }
  }
  reg.database().execute("PRAGMA synchronous=FULL");
}
