// RADWRITE.EXE: radwrite on the real PC: DOS files, the text screen (or, with
// standard output redirected, lines on standard error), the serial ports themselves.
#include "platform/dos/dos_file.h"
#include "platform/dos/text_kit.h"
#include "write/radwrite_main.h"

int main(int argc, char** argv) {
  static DosFileSystem fs;
  static TextKit kit;
  return radwrite_main(argc, argv, fs, dos_output_is_console() ? &kit : nullptr);
}
