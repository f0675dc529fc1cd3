// radfleet on Linux.
#include "fleet/radfleet_main.h"
#include "platform/posix/posix_file.h"

int main(int argc, char** argv) {
  if (open_standard_streams() == 0) return 125;
  return radfleet_main(argc, argv);
}
