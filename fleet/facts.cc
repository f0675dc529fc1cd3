// The facts of a personality file for the fleet log.
#include "fleet/facts.h"

#include <string.h>

#include "personality/image.h"
#include "write/encode.h"
#include "write/validate.h"

namespace {

// Printable characters of a fixed-width field, up to its first NUL.
std::string field_text(const uint8_t* at, size_t size) {
  // The size bound matters: a version like "1.2" fills its 3 bytes and leaves no room for a NUL.
  std::string text;
  for (size_t i = 0; i < size && at[i] != 0; ++i) {
    text += at[i] >= 0x20 && at[i] < 0x7F ? static_cast<char>(at[i]) : '?';
  }
  return text;
}

}  // namespace

PersonalityFacts personality_facts(FileSystem& fs, const std::string& path, Personality& p) {
  PersonalityFacts facts;
  int32_t length = 0;
  // Here 0 means failure, unlike the usual C convention.
  if (load_personality(fs, path.c_str(), FileMode::read, p, &length) == 0) {
    facts.error = std::string("cannot read it: ") + fs.last_error();
    return facts;
  }
  if (length != PERSONALITY_SIZE) {
    facts.error = "not a personality file (" + std::to_string(length) + " bytes, not " +
                  std::to_string(PERSONALITY_SIZE) + ")";
    return facts;
  }
  // Read before the checks, so a personality that is refused below still reports its stamps.
  facts.radio_software = field_text(p.radio_software(), 3);
  facts.last_programmed = field_text(p.last_programmed(), 11);
  char reason[VALIDATE_MESSAGE_SIZE];
  if (validate_personality(p, reason, sizeof reason) == 0) {
    facts.error = reason;
    return facts;
  }
  uint8_t image[IMAGE_BUFFER_SIZE];
  // Bytes that the encoders do not write must be the same on each run, or the checksum would vary.
  memset(image, 0, sizeof image);
  // The inner call runs first and its result is handed to encode_channels; sealing follows both,
  // and the checksum is taken from the sealed image.
  encode_channels(p, image, encode_options(p, image));
  image_seal(image);
  facts.image_checksum = image_checksum(image);
  facts.usable = true;
  return facts;
}
