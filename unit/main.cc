// radunit on Linux: POSIX files and the register; `radunit restore` runs
// radwrite's routine here, on the serial ports the environment names.
#include "frame/radio_program.h"
#include "platform/posix/posix_file.h"
#include "register/registered_run.h"
#include "sim/sim_peer.h"
#include "unit/radunit_main.h"
#include "write/radwrite_main.h"

namespace {

int restore_radio(int argc, char** argv) {
  PosixFileSystem fs;
  fs.use_installed_setup_places();
  SimRadios radios(fs);
  uint8_t count = 0;
  const OptionSpec* options = radwrite_options(&count);
  return run_registered_program(argc, argv, "radwrite", radwrite_observed_main, fs, &radios,
                                options, count);
}

}  // namespace

int main(int argc, char** argv) {
  if (open_standard_streams() == 0) return 125;
  PosixFileSystem fs;
  return radunit_main(argc, argv, fs, restore_radio);
}
