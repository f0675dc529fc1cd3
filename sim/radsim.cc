// radsim: the simulated radio on a pseudo-terminal.
#include "platform/posix/posix_file.h"
#include "sim/radsim_main.h"

int main(int argc, char** argv) {
  if (open_standard_streams() == 0) return 125;
  PosixFileSystem fs;
  return radsim_main(argc, argv, fs);
}
