// Shows the message boxes of a radio program run on the terminal, for the terminal test
// and for a look by hand: a stand-by box with a progress bar that waits for a key, then a
// continue box with a second line. Not installed.
//   boxdemo [--wait-for PATH] [--keys-to FILE]
//     --wait-for PATH  start only once PATH exists (at most 10 s)
//     --keys-to FILE   write the code of the key that ends the first box to FILE
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/ncurses_kit.h"
#include "platform/posix/posix_file.h"
#include "platform/posix/posix_takeover.h"
#include "screen/screen.h"

int main(int argc, char** argv) {
  const char* wait_for = nullptr;
  const char* keys_to = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--wait-for") == 0) wait_for = argv[i + 1];
    if (strcmp(argv[i], "--keys-to") == 0) keys_to = argv[i + 1];
  }
  for (int i = 0; wait_for != nullptr && i < 1000 && access(wait_for, F_OK) != 0; ++i) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  takeover_install_signal_handlers();
  PosixFileSystem fs;
  NcursesKit kit;
  screen_open(standard_streams_are_terminal() ? &kit : nullptr, fs, "boxdemo");
  message_box(MESSAGE_ATTR, "Reading radio.", MSG_STAND_BY);
  message_progress(256, 512);
  int key = read_key();
  if (keys_to != nullptr) {
    if (FILE* f = fopen(keys_to, "w")) {
      fprintf(f, "%d\n", key);
      fclose(f);
    }
  }
  int status = 0;
  if (key == KEY_END_OF_INPUT || key == 'n' || key == 'N') {
    status = 1;
  } else {
    message_box(MESSAGE_ATTR, "Failed to Restore initialized Comm Port.", MSG_CONTINUE,
                "   ERROR:  Interrupts still active     ");
  }
  screen_close();
  return status;
}
