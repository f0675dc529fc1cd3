// The setup file and the programs' directory.
#include "personality/setup.h"

#include <string.h>

#include "screen/screen.h"

// Builds the path of a setup file beside the running program and reads a serial port index from
// such a file. setup_file_path has program_directory cut the program's path, then appends this
// name. read_setup_file opens the path it is given, or else the file system's further places, and
// decodes one byte.
const char SETUP_FILE_NAME[] = "kpz.ovr";

int program_directory(const char* program_path, char separator, int fold_case, char* out,
                      uint16_t size) {
  size_t length = strlen(program_path);
  if (size == 0 || length >= size) {
    if (size > 0) out[0] = 0;
    return -1;
  }
  char* cut = nullptr;
  // Runs to length inclusive so the NUL is copied too; each later separator moves cut, so the last
  // one wins.
  for (size_t i = 0; i <= length; ++i) {
    char c = program_path[i];
    if (fold_case != 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out[i] = c;
    if (c == separator) cut = out + i;
  }
  if (cut == nullptr) return 0;
  *cut = 0;
  return 1;
}

int setup_file_path(FileSystem& fs, const char* argv0, char* out, uint16_t size) {
  static char program[SETUP_PATH_SIZE];
  if (argv0 == nullptr || fs.program_path(argv0, program, sizeof program) == 0) return 0;
  if (program_directory(program, fs.path_separator(), fs.path_folds_case(), out, size) < 0) {
    return 0;
  }
  // Directory, separator, name and NUL must all fit.
  size_t length = strlen(out);
  // sizeof counts the NUL, so the name takes 8 bytes: with size 256, a directory of 247 characters
  // just fits.
  if (length + 1 + sizeof SETUP_FILE_NAME > size) return 0;
  out[length] = fs.path_separator();
  memcpy(out + length + 1, SETUP_FILE_NAME, sizeof SETUP_FILE_NAME);
  return 1;
}

int read_setup_file(FileSystem& fs, const char* path, int quiet, const char** used) {
  static uint8_t setup[SETUP_FILE_SIZE];
  // The buffer is static, so without clearing, a short file would leave the previous call's port
  // byte in place.
  memset(setup, 0, sizeof setup);
  // Opened for reading only: a setup file the user may not write is still read.
  FileHandle file = path != nullptr ? fs.open(path, FileMode::read) : NO_FILE;
  const char* opened = path;
  for (int n = 0; file == NO_FILE; ++n) {
    opened = fs.setup_place(n);
    if (opened == nullptr) break;
    file = fs.open(opened, FileMode::read);
  }
  if (used != nullptr) *used = file != NO_FILE ? opened : nullptr;
  if (file == NO_FILE) {
    if (quiet == 0) {
      message_box(MESSAGE_ATTR, "Cannot open setup file.", MSG_CONTINUE,
                  fs.setup_places_looked(path));
    }
    return 0;
  }
  fs.read(file, setup, SETUP_FILE_SIZE);
  fs.close(file);
  // The mask wraps a zero byte to 15 and turns 0x12 into 1.
  return (setup[SETUP_PORT_BYTE] - 1) & 0x0F;
}
