// radwrite on Linux: POSIX files, the terminal, the virtual PC's serial ports as
// RADIO_COM1 and RADIO_COM2 say, the simulated radio for "sim:" ports, and
// the unit register for a run that names a unit (--unit TAG).
#include "platform/posix/posix_file.h"
#include "frame/radio_program.h"
#include "register/registered_run.h"
#include "write/radwrite_main.h"
#include "sim/sim_peer.h"

int main(int argc, char** argv) {
  if (open_standard_streams() == 0) return 125;
  PosixFileSystem fs;
  fs.use_installed_setup_places();
  SimRadios radios(fs);
  uint8_t count = 0;
  const OptionSpec* options = radwrite_options(&count);
  return run_registered_program(argc, argv, "radwrite", radwrite_observed_main, fs, &radios, options,
                                count);
}
