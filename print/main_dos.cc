// PERPRINT.EXE: perprint on the DOS file services.
#include "platform/dos/dos_file.h"
#include "print/perprint_main.h"

int main(int argc, char** argv) {
  static DosFileSystem fs;
  return perprint_main(argc, argv, fs);
}
