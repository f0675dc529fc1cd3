// radwrite: loads a personality file, checks it, and builds and seals the
// radio image; with --image the image goes into a file instead of a radio.
#include "write/radwrite_main.h"

#include <stdio.h>
#include <string.h>

#include "personality/image.h"
#include "personality/personality.h"
#include "write/encode.h"
#include "write/validate.h"

namespace {

const char USAGE[] =
    "Usage: radwrite [--] PERSONALITY-FILE\n"
    "       radwrite --image IMAGE-FILE PERSONALITY-FILE\n"
    "Programs a radio from a personality file over the serial port named in the\n"
    "setup file. This build cannot reach a radio yet.\n"
    "With --image, checks the personality, builds the 512-byte radio image that\n"
    "would be sent, with its checksum, and writes it to IMAGE-FILE (created or\n"
    "replaced); no serial port and no setup file are touched.\n"
    "\n"
    "  --image OUT FILE  write the radio image of personality FILE to OUT\n"
    "  --help            show this text\n"
    "  --version         show the suite's version\n"
    "  --                the next argument is a file name, even if it starts with -\n"
    "\n"
    "Exit status: 0 when the image was written; 3 when no file was named, the\n"
    "personality cannot be read or is not valid, or the image was not written;\n"
    "4 when the radio's read-back differs; 2 for a bad command line.\n";

// One message line on standard error: "radwrite: " and the parts given.
void say(FileSystem& fs, const char* a, const char* b = nullptr, const char* c = nullptr,
         const char* d = nullptr) {
  FileHandle err = fs.standard_error();
  file_write_text(fs, err, "radwrite: ");
  const char* parts[] = {a, b, c, d};
  for (const char* part : parts) {
    if (part != nullptr) file_write_text(fs, err, part);
  }
  file_write_text(fs, err, "\n");
}

Personality personality;
uint8_t image[IMAGE_BUFFER_SIZE];

// Loads, checks and encodes personality `name` into the image buffer, sealed.
// Returns 1, or 0 after saying why not.
int build_image(FileSystem& fs, const char* name) {
  int32_t length = 0;
  if (load_personality(fs, name, FileMode::read, personality, &length) == 0) {
    say(fs, "cannot read personality file ", name, ": ", fs.last_error());
    return 0;
  }
  if (length != PERSONALITY_SIZE) {
    char size[48];
    snprintf(size, sizeof size, " (%ld bytes, not %u)", static_cast<long>(length),
             static_cast<unsigned>(PERSONALITY_SIZE));
    say(fs, name, " is not a personality file", size);
    return 0;
  }
  char message[VALIDATE_MESSAGE_SIZE];
  if (validate_personality(personality, message, sizeof message) == 0) {
    say(fs, name, ": ", message);
    return 0;
  }
  memset(image, 0, sizeof image);
  uint8_t band_code = encode_options(personality, image);
  encode_channels(personality, image, band_code);
  image_seal(image);
  return 1;
}

int write_image_file(FileSystem& fs, const char* out, const char* name) {
  if (build_image(fs, name) == 0) return RADWRITE_FAILED;
  if (fs.replace(out, image, IMAGE_SIZE) == 0) {
    say(fs, "cannot write image file ", out, ": ", fs.last_error());
    return RADWRITE_FAILED;
  }
  return RADWRITE_OK;
}

}  // namespace

int radwrite_main(int argc, char** argv, FileSystem& fs) {
  if (argc < 2) {
    file_write_text(fs, fs.standard_output(), "\a\a");
    say(fs, "Must specify filename");
    return RADWRITE_FAILED;
  }
  const char* first = argv[1];
  if (strcmp(first, "--help") == 0) {
    return file_write_text(fs, fs.standard_output(), USAGE) ? RADWRITE_OK : RADWRITE_FAILED;
  }
  if (strcmp(first, "--version") == 0) {
    return file_write_text(fs, fs.standard_output(), "radwrite " SUITE_VERSION "\n") ? RADWRITE_OK
                                                                                    : RADWRITE_FAILED;
  }
  if (strcmp(first, "--image") == 0) {
    if (argc < 4) {
      say(fs, "--image needs an image file and a personality file");
      file_write_text(fs, fs.standard_error(), USAGE);
      return RADWRITE_USAGE;
    }
    return write_image_file(fs, argv[2], argv[3]);
  }
  if (strcmp(first, "--") == 0) {
    if (argc < 3) {
      file_write_text(fs, fs.standard_output(), "\a\a");
      say(fs, "Must specify filename");
      return RADWRITE_FAILED;
    }
  } else if (strncmp(first, "--", 2) == 0) {
    say(fs, "unknown option ", first);
    file_write_text(fs, fs.standard_error(), USAGE);
    return RADWRITE_USAGE;
  }
  say(fs, "this build cannot reach a radio yet; use --image to write the image to a file");
  return RADWRITE_FAILED;
}
