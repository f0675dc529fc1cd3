// The Linux glue of the radio programs.
#include "frame/radio_program.h"

#include <signal.h>

#include "frame/program_frame.h"
#include "platform/posix/ncurses_kit.h"
#include "platform/posix/serial_devices.h"
#include "platform/vpc/pc_environment.h"
#include "platform/posix/posix_takeover.h"

namespace {

// Runs `run(kit)` on the pieces of a radio program.
template <typename Run>
int run_on_pieces(int argc, char** argv, const OptionSpec* options, uint8_t count,
                  SimPeerFactory* radios, Run run) {
  // The routine reads the command line again and refuses what is wrong in it.
  ArgReader reader(argc, argv, options, count);
  for (Arg arg = reader.next(); arg.kind != ArgKind::end; arg = reader.next()) {
    if (arg.kind == ArgKind::option && arg.id == OPT_PORT) set_port_device(0, arg.text);
  }
  takeover_install_signal_handlers();
  takeover_set_graceful_stop(1);
  // A closed pipe on standard error must not end the program in the middle of
  // the link: a failing write there costs only the message.
  signal(SIGPIPE, SIG_IGN);
  EnvironmentPc machine(radios);
  NcursesKit kit;
  return run(standard_streams_are_terminal() ? &kit : nullptr);
}

}  // namespace

int run_radio_program(int argc, char** argv, RadioRoutine routine, FileSystem& fs,
                      SimPeerFactory* radios, const OptionSpec* options, uint8_t count) {
  return run_on_pieces(argc, argv, options, count, radios,
                       [&](CursesKit* kit) { return routine(argc, argv, fs, kit); });
}

int run_observed_radio_program(int argc, char** argv, ObservedRoutine routine,
                               RunObserver* observer, FileSystem& fs, SimPeerFactory* radios,
                               const OptionSpec* options, uint8_t count) {
  return run_on_pieces(argc, argv, options, count, radios,
                       [&](CursesKit* kit) { return routine(argc, argv, fs, kit, observer); });
}
