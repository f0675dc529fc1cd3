// The Linux glue of the radio programs.
#include "platform/posix/radio_program.h"

#include "platform/posix/ncurses_kit.h"
#include "platform/posix/pc_environment.h"
#include "platform/posix/posix_takeover.h"

// Installs the stop handlers before the PC and terminal kit exist, then runs the routine, passing
// a null kit when the standard streams are no terminal.
int run_radio_program(int argc, char** argv, RadioRoutine routine, FileSystem& fs) {
  takeover_install_signal_handlers();
  takeover_set_graceful_stop(1);
  EnvironmentPc machine;
  NcursesKit kit;
  return routine(argc, argv, fs, standard_streams_are_terminal() ? &kit : nullptr);
}
