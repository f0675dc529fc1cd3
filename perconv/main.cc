// perconv on Linux: the program's glue to the POSIX file services.
#include "platform/posix/posix_file.h"
#include "perconv/perconv_main.h"

int main(int argc, char** argv) {
  if (open_standard_streams() == 0) return 125;
  PosixFileSystem fs;
  return perconv_main(argc, argv, fs);
}
