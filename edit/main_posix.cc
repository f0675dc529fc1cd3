// pered on Linux: POSIX files and the terminal through ncurses, with the keys that a
// terminal would otherwise keep for itself (Ctrl-S, Ctrl-Q, Ctrl-C, Ctrl-Z) read as keys.
#include <signal.h>

#include "edit/pered_main.h"
#include "platform/posix/ncurses_kit.h"
#include "platform/posix/posix_file.h"
#include "platform/posix/posix_takeover.h"

int main(int argc, char** argv) {
  if (open_standard_streams() == 0) return 125;
  takeover_install_signal_handlers();
  signal(SIGPIPE, SIG_IGN);
  PosixFileSystem fs;
  NcursesKit kit(true);
  return pered_main(argc, argv, fs, standard_streams_are_terminal() ? &kit : nullptr);
}
