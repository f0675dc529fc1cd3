// RADREAD.EXE: radread on the real PC: DOS files, the text screen (or, with
// standard output redirected, lines on standard error), the serial ports themselves.
#include "platform/dos/dos_file.h"
#include "platform/dos/text_kit.h"
#include "read/radread_main.h"

int main(int argc, char** argv) {
  static DosFileSystem fs;
  static TextKit kit;
  return radread_main(argc, argv, fs, dos_output_is_console() ? &kit : nullptr);
}
