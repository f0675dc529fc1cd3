// PERED.EXE: the personality editor on the real PC: DOS files and the text screen.
#include "edit/pered_main.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/text_kit.h"

int main(int argc, char** argv) {
  static DosFileSystem fs;
  static TextKit kit;
  return pered_main(argc, argv, fs, dos_output_is_console() ? &kit : nullptr);
}
