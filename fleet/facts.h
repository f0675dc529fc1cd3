// What radfleet needs to know of a personality file: whether it can be sent,
// the checksum of the radio image it makes, and the stamp a radio run left in it.
#pragma once

#include <stdint.h>

#include <string>

#include "personality/personality.h"
#include "platform/file.h"

struct PersonalityFacts {
  bool usable = false;         // a 4104-byte personality that passes radwrite's checks
  std::string error;           // when not usable: why, one line without the file's name
  int32_t image_checksum = -1; // the checksum of its radio image (when usable)
  std::string radio_software;  // "1.2", or "" when the field holds none
  std::string last_programmed; // "12/24/26", or ""
};

// Loads `path` into `p` and tells its facts.
PersonalityFacts personality_facts(FileSystem& fs, const std::string& path, Personality& p);
