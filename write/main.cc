// radwrite on Linux: the program's glue to the POSIX file services.
#include "platform/posix/posix_file.h"
#include "write/radwrite_main.h"

int main(int argc, char** argv) {
  PosixFileSystem fs;
  return radwrite_main(argc, argv, fs);
}
