// radunit on Linux: POSIX files and the register.
#include "platform/posix/posix_file.h"
#include "unit/radunit_main.h"

int main(int argc, char** argv) {
  PosixFileSystem fs;
  return radunit_main(argc, argv, fs, nullptr);
}
