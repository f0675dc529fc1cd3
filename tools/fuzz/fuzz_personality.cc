// Fuzz target: the personality loader and the report (perprint on a file of
// any bytes and any length), and for a file that passes radwrite's check, the
// encoding and decoding, which must give the same image again.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "personality/image.h"
#include "personality/personality.h"
#include "print/perprint_main.h"
#include "read/decode.h"
#include "tools/fuzz/memory_file_system.h"
#include "write/encode.h"
#include "write/validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFileSystem fs;
  fs.files["/RADIO1"].assign(data, data + size);
  char program[] = "perprint", file[] = "/RADIO1", report[] = "/report.txt";
  char* argv[] = {program, file, report, nullptr};
  int status = perprint_main(3, argv, fs);
  if (status != PERPRINT_OK && status != PERPRINT_FAILED) abort();
  // Every file ends in a report: the two lines of an invalid one or the whole report.
  if (status == PERPRINT_OK && fs.files["/report.txt"].empty()) abort();

  Personality p;
  int32_t length = 0;
  if (load_personality(fs, "/RADIO1", FileMode::read, p, &length) == 0) abort();
  if (length != static_cast<int32_t>(size)) abort();
  char message[VALIDATE_MESSAGE_SIZE];
  if (size != PERSONALITY_SIZE || validate_personality(p, message, sizeof message) == 0) return 0;
  uint8_t image[IMAGE_BUFFER_SIZE] = {};
  encode_channels(p, image, encode_options(p, image));
  image_seal(image);
  Personality d;
  if (decode_image(image, "12", d, message, sizeof message) == 0) abort();
  uint8_t again[IMAGE_BUFFER_SIZE] = {};
  encode_channels(d, again, encode_options(d, again));
  image_seal(again);
  if (memcmp(image, again, IMAGE_SIZE) != 0) {
    // FUZZ_SHOW=1 shows where the images part.
    if (getenv("FUZZ_SHOW") != nullptr) {
      for (uint16_t k = 0; k < IMAGE_SIZE; ++k) {
        if (image[k] != again[k]) fprintf(stderr, "image byte %u: %02X then %02X\n", k, image[k], again[k]);
      }
    }
    abort();
  }
  return 0;
}
