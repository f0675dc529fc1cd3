// radsim: the simulated radio on a pseudo-terminal.
#include "platform/posix/posix_file.h"
#include "sim/radsim_main.h"

int main(int argc, char** argv) {
  PosixFileSystem fs;
  return radsim_main(argc, argv, fs);
}
