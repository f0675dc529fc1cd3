// Fuzz target: the personality loader and the report (perprint on a file of
// any bytes and any length), and for a file that passes radwrite's check, the
// encoding and decoding, which must give the same image again.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "personality/image.h"
#include "personality/personality.h"
#include "print/perprint_main.h"
#include "read/decode.h"
#include "testing/memory_file_system.h"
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
  // What the read program makes of the radio is what the file said: the same
  // options and, channel by channel, the same frequencies (to far below a
  // hertz: a frequency on both VHF rasters may come back on the other one),
  // squelch, tail elimination and timer flag.
  bool same = d.band() == p.band() && d.channel_count_code() == p.channel_count_code() &&
              d.cct_timer() == p.cct_timer() &&
              d.flash_display_lights() == (p.flash_display_lights() != 0 ? 1 : 0) &&
              d.flash_channel_lights() == (p.flash_channel_lights() != 0 ? 1 : 0);
  for (uint8_t i = 0; same && i < channel_count(p.channel_count_code()); ++i) {
    ConstChannelRecord a = static_cast<const Personality&>(p).channel(i);
    ConstChannelRecord b = static_cast<const Personality&>(d).channel(i);
    same = fabs(a.tx_freq() - b.tx_freq()) < 1e-7 && fabs(a.rx_freq() - b.rx_freq()) < 1e-7 &&
           a.tx_squelch_type() == b.tx_squelch_type() && a.rx_squelch_type() == b.rx_squelch_type() &&
           (a.tx_squelch_type() == SQUELCH_NONE || a.tx_squelch_value() == b.tx_squelch_value()) &&
           (a.rx_squelch_type() == SQUELCH_NONE || a.rx_squelch_value() == b.rx_squelch_value()) &&
           b.tx_ste() == (a.tx_ste() != 0 ? 1 : 0) && b.rx_ste() == (a.rx_ste() != 0 ? 1 : 0) &&
           b.cct_enable() == (a.cct_enable() != 0 ? 1 : 0);
    // FUZZ_SHOW=1 names the channel that came back different.
    if (!same && getenv("FUZZ_SHOW") != nullptr) {
      fprintf(stderr, "channel %u: tx %.9f / %.9f, rx %.9f / %.9f\n", i + 1, a.tx_freq(), b.tx_freq(),
              a.rx_freq(), b.rx_freq());
    }
  }
  if (!same) abort();
  return 0;
}
