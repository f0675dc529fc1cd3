// The Linux glue of the radio programs.
#include "platform/posix/radio_program.h"

#include "platform/posix/ncurses_kit.h"
#include "platform/posix/posix_file.h"
#include "platform/posix/posix_takeover.h"
#include "platform/posix/virtual_pc.h"

int run_radio_program(int argc, char** argv, RadioRoutine routine, SimPeerFactory sim_factory) {
  takeover_install_signal_handlers();
  takeover_set_graceful_stop(1);
  PosixFileSystem fs;
  sim_peer_factory = sim_factory;
  VirtualPc pc(clock_mode_from_environment());
  wire_ports_from_environment(pc);
  ScopedVirtualPc installed(pc);
  NcursesKit kit;
  return routine(argc, argv, fs, standard_streams_are_terminal() ? &kit : nullptr);
}
