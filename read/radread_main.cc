// radread: decodes a radio image whose checksum is right into a new
// personality file, asking before it replaces an existing one; with --image
// the image comes from a file instead of a radio, and is tested before the
// question is asked.
#include "read/radread_main.h"

#include <stdio.h>
#include <string.h>

#include "personality/image.h"
#include "personality/personality.h"
#include "read/decode.h"

namespace {

const char USAGE[] =
    "Usage: radread [--] PERSONALITY-FILE\n"
    "       radread --image IMAGE-FILE PERSONALITY-FILE\n"
    "Reads a radio over the serial port named in the setup file into a new\n"
    "personality file. This build cannot reach a radio yet.\n"
    "With --image, reads a 512-byte radio image file instead, tests its\n"
    "checksum and decodes it into PERSONALITY-FILE; no serial port and no setup\n"
    "file are touched. An existing PERSONALITY-FILE is replaced only after the\n"
    "answer Y, read as a line from standard input; N or the end of input keeps it.\n"
    "\n"
    "  --image IN FILE   decode radio image IN into personality FILE\n"
    "  --help            show this text\n"
    "  --version         show the suite's version\n"
    "  --                the next argument is a file name, even if it starts with -\n"
    "\n"
    "Exit status: 0 when the file was saved, when it was not replaced at the\n"
    "user's answer, or when no file was named; 4 when the image is not right or\n"
    "the file cannot be saved; 3 when no radio can be reached; 2 for a bad\n"
    "command line.\n";

const char OVERWRITE_QUESTION[] = "File exists. Press 'Y' to overwrite, 'N' to quit.";

// One message line on standard error: "radread: " and the parts given.
void say(FileSystem& fs, const char* a, const char* b = nullptr, const char* c = nullptr,
         const char* d = nullptr) {
  FileHandle err = fs.standard_error();
  file_write_text(fs, err, "radread: ");
  const char* parts[] = {a, b, c, d};
  for (const char* part : parts) {
    if (part != nullptr) file_write_text(fs, err, part);
  }
  file_write_text(fs, err, "\n");
}

Personality personality;
uint8_t image[IMAGE_BUFFER_SIZE];

enum class Answer : uint8_t { yes, no, other, end };

// Reads one line of standard input and says what it answers. Blanks around
// the answer do not count; a line of anything but one Y or N is another answer.
Answer read_answer(FileSystem& fs) {
  char line[8];
  uint8_t used = 0;
  bool too_long = false;
  bool any = false;
  for (;;) {
    char c;
    if (fs.read(fs.standard_input(), &c, 1) != 1) {
      // The end of input (or a failing input) can never say yes.
      if (!any) return Answer::end;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (used < sizeof line) {
      line[used++] = c;
    } else {
      too_long = true;
    }
  }
  if (too_long || used != 1) return Answer::other;
  if (line[0] == 'Y' || line[0] == 'y') return Answer::yes;
  if (line[0] == 'N' || line[0] == 'n') return Answer::no;
  return Answer::other;
}

// 1 when `name` does not exist or the user agrees to replace it, else 0.
int confirm_overwrite(FileSystem& fs, const char* name) {
  if (fs.exists(name) == 0) return 1;
  for (;;) {
    say(fs, OVERWRITE_QUESTION);
    switch (read_answer(fs)) {
      case Answer::yes: return 1;
      case Answer::no:
      case Answer::end: return 0;
      case Answer::other: break;
    }
  }
}

// Reads the radio image file `in` into the image buffer. Returns 1, or 0
// after saying why not.
int read_image_file(FileSystem& fs, const char* in) {
  memset(image, 0, sizeof image);
  FileHandle file = fs.open(in, FileMode::read);
  if (file == NO_FILE) {
    say(fs, "cannot read image file ", in, ": ", fs.last_error());
    return 0;
  }
  int32_t length = fs.length(file);
  int32_t got = length == IMAGE_SIZE ? fs.read(file, image, IMAGE_SIZE) : 0;
  const char* reason = got < 0 || length < 0 ? fs.last_error() : nullptr;
  fs.close(file);
  if (reason != nullptr) {
    say(fs, "cannot read image file ", in, ": ", reason);
    return 0;
  }
  if (length != IMAGE_SIZE || got != IMAGE_SIZE) {
    char size[48];
    snprintf(size, sizeof size, " (%ld bytes, not %u)", static_cast<long>(length),
             static_cast<unsigned>(IMAGE_SIZE));
    say(fs, in, " is not a radio image", size);
    return 0;
  }
  return 1;
}

int read_image(FileSystem& fs, const char* in, const char* name) {
  // An image file costs nothing to read, so a wrong one is reported before
  // the user is asked anything.
  if (read_image_file(fs, in) == 0) return RADREAD_FAILED;
  if (image_checksum_ok(image) == 0) {
    say(fs, "Checksum failed");
    return RADREAD_FAILED;
  }
  char message[96];
  // With no radio there is no version: radio_software becomes NUL, '.', NUL.
  if (decode_image(image, "", personality, message, sizeof message) == 0) {
    say(fs, in, ": ", message);
    return RADREAD_FAILED;
  }
  if (confirm_overwrite(fs, name) == 0) {
    say(fs, name, " was not replaced");
    return RADREAD_OK;
  }
  if (save_personality(fs, name, personality) == 0) {
    say(fs, "Could not save file. ", name, ": ", fs.last_error());
    return RADREAD_FAILED;
  }
  return RADREAD_OK;
}

}  // namespace

int radread_main(int argc, char** argv, FileSystem& fs) {
  if (argc < 2) {
    file_write_text(fs, fs.standard_output(), "\a\a");
    say(fs, "Must specify a filename");
    return RADREAD_OK;
  }
  const char* first = argv[1];
  if (strcmp(first, "--help") == 0) {
    return file_write_text(fs, fs.standard_output(), USAGE) ? RADREAD_OK : RADREAD_FAILED;
  }
  if (strcmp(first, "--version") == 0) {
    return file_write_text(fs, fs.standard_output(), "radread " SUITE_VERSION "\n") ? RADREAD_OK
                                                                                  : RADREAD_FAILED;
  }
  if (strcmp(first, "--image") == 0) {
    if (argc < 4) {
      say(fs, "--image needs an image file and a personality file");
      file_write_text(fs, fs.standard_error(), USAGE);
      return RADREAD_USAGE;
    }
    return read_image(fs, argv[2], argv[3]);
  }
  if (strcmp(first, "--") == 0) {
    if (argc < 3) {
      file_write_text(fs, fs.standard_output(), "\a\a");
      say(fs, "Must specify a filename");
      return RADREAD_OK;
    }
  } else if (strncmp(first, "--", 2) == 0) {
    say(fs, "unknown option ", first);
    file_write_text(fs, fs.standard_error(), USAGE);
    return RADREAD_USAGE;
  }
  say(fs, "this build cannot reach a radio yet; use --image to read an image file");
  return RADREAD_NO_RADIO;
}
