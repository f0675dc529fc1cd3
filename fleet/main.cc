// radfleet on Linux: the host's clocks, children, serial devices and signals,
// and the live table when standard input and output are a terminal.
#include <unistd.h>

#include "fleet/fleet_system.h"
#include "fleet/radfleet_main.h"
#include "platform/posix/ncurses_kit.h"
#include "platform/posix/posix_file.h"

int main(int argc, char** argv) {
  if (open_standard_streams() == 0) return 125;
  HostFleetSystem system;
  NcursesKit kit;
  const bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  return radfleet_main(argc, argv, system, terminal ? &kit : nullptr);
}
