// Fuzz target: `radread --image IN OUT` on an image file of any bytes and any
// length, with an existing OUT replaced on the answer "y": the personality is
// written only when the program says it was, and is then complete.
#include <stdlib.h>
#include <string.h>

#include "personality/personality.h"
#include "read/radread_main.h"
#include "testing/memory_file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFileSystem fs;
  fs.program = "/bin/radread";
  fs.files["/radio.img"].assign(data, data + size);
  const std::vector<uint8_t> old(PERSONALITY_SIZE, 0x5A);
  fs.files["/RADIO1"] = old;
  fs.input = "y\n";
  char program[] = "radread", option[] = "--image", in[] = "/radio.img", out[] = "/RADIO1";
  char* argv[] = {program, option, in, out, nullptr};
  int status = radread_main(4, argv, fs, nullptr);
  const std::vector<uint8_t>& after = fs.files["/RADIO1"];
  if (status == RADREAD_OK) {
    if (after.size() != PERSONALITY_SIZE || after == old) abort();
  } else if (status == RADREAD_FAILED) {
    if (after != old) abort();
  } else {
    abort();
  }
  return 0;
}
