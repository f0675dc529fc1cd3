// radread on Linux: the program's glue to the POSIX file services.
#include "platform/posix/posix_file.h"
#include "read/radread_main.h"

int main(int argc, char** argv) {
  PosixFileSystem fs;
  return radread_main(argc, argv, fs);
}
