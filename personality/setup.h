// The setup file beside the programs: 97 bytes, of which byte 10 names the
// serial port the radio is connected to (1 = COM1, 2 = COM2).
#pragma once

#include <stdint.h>

#include "platform/file.h"

constexpr uint16_t SETUP_FILE_SIZE = 97;
constexpr uint16_t SETUP_PORT_BYTE = 10;
// The setup file's name, appended to the programs' directory after a separator.
extern const char SETUP_FILE_NAME[];  // "kpz.ovr"
// Room for the path of the setup file. On DOS a path never holds more than 80
// characters; longer paths elsewhere count as not found.
constexpr uint16_t SETUP_PATH_SIZE = 256;

// Copies the program's path `program_path` into `out` (`size` bytes), upper-cased
// when `fold_case` is not 0, and cuts it at its last `separator`, which becomes
// the terminator. Returns 1 when a separator was found and cut, 0 when none was
// (the whole path stays), -1 when the path does not fit (`out` is then "").
int program_directory(const char* program_path, char separator, int fold_case, char* out,
                      uint16_t size);

// The full path of the setup file beside the running program, from the file
// system's idea of the program's path and its path rules. Returns 1, or 0 when
// the path is unknown or does not fit (the setup file then counts as not found).
int setup_file_path(FileSystem& fs, const char* argv0, char* out, uint16_t size);

// Reads the setup file `path` (null counts as not found) for reading only and
// returns the port index (byte 10 - 1) AND 0x0F: 0 selects COM1, 1 COM2, any
// other value COM1. When it cannot be opened, the file system's further places
// (fs.setup_place) are tried in turn; when none opens, shows "Cannot open setup
// file." with the places looked in on a second line (where the file system
// names them), unless `quiet`, and returns 0. With `used` not null, `*used` is
// the path of the file read (valid until the next call), or null when none was.
int read_setup_file(FileSystem& fs, const char* path, int quiet = 0,
                    const char** used = nullptr);
