// The file services the suite's core uses: open, read, write, length, exists,
// close, and an atomic replace for files that must never be left half written.
// The core sees only this interface; each target supplies its own implementation.
#pragma once

#include <stdint.h>

enum class FileMode : uint8_t {
  read,         // existing file, reading only
  update,       // existing file, reading and writing, nothing truncated
  create,       // created or truncated, binary writing
  create_text,  // created or truncated, text writing (line ends translated where the target does)
};

// A file handle; negative values never name an open file.
using FileHandle = int16_t;
constexpr FileHandle NO_FILE = -1;

class FileSystem {
 public:
  // Opens `path`. Returns a handle, or NO_FILE (the reason is in last_error()).
  virtual FileHandle open(const char* path, FileMode mode) = 0;
  // Reads up to `size` bytes. Returns the count read (short only at end of file), or -1.
  virtual int32_t read(FileHandle file, void* buffer, uint16_t size) = 0;
  // Writes all `size` bytes. Returns `size`, or -1 when not all of them could be written.
  virtual int32_t write(FileHandle file, const void* buffer, uint16_t size) = 0;
  // The file's length in bytes, or -1.
  virtual int32_t length(FileHandle file) = 0;
  // Closes the handle. Returns 1, or 0 when data could not be written out.
  virtual int close(FileHandle file) = 0;
  // 1 when `path` names an existing file, else 0.
  virtual int exists(const char* path) = 0;
  // Replaces `path` (created when missing) with exactly `size` bytes from `data`
  // so that it is either the old file or the complete new one, whatever happens:
  // the bytes go to a temporary file in the same directory, which is synced and
  // renamed over `path`. Returns 1; on failure 0, with `path` untouched and no
  // temporary file left behind.
  // A file that exists but may not be written is refused, as an open for writing would be.
  virtual int replace(const char* path, const void* data, uint16_t size) = 0;
  // Handles of the process's standard input, output and error.
  virtual FileHandle standard_input() = 0;
  virtual FileHandle standard_output() = 0;
  virtual FileHandle standard_error() = 0;
  // The full path of the running program into `out` (`size` bytes with the
  // NUL); `argv0` is the first element of the argument vector, which is that
  // path on targets that have no better source. Returns 1, or 0 when the path is
  // unknown or does not fit.
  virtual int program_path(const char* argv0, char* out, uint16_t size) = 0;
  // The separator of directories in a path ('/' or '\\'), and whether the file
  // system folds the case of names (1) or keeps it (0).
  virtual char path_separator() = 0;
  virtual int path_folds_case() = 0;
  // Text of the reason for the last failure, for messages; never null.
  virtual const char* last_error() = 0;
  // Where an installed suite keeps a setup file, looked in after the program's own
  // directory: the n-th further full path (n from 0), or null when there is no n-th.
  // The text lasts until the next call. By default (DOS) there is none.
  virtual const char* setup_place(int n) {
    static_cast<void>(n);
    return nullptr;
  }
  // The second line of the message that no setup file could be opened: the places
  // looked in (first `beside`, the path beside the program, null when unknown) and
  // the port used instead. Null (the default) for no second line.
  virtual const char* setup_places_looked(const char* beside) {
    static_cast<void>(beside);
    return nullptr;
  }

 protected:
  ~FileSystem() = default;
};

// Writes a NUL-terminated text through `fs`. Returns 1 when all of it was written.
int file_write_text(FileSystem& fs, FileHandle file, const char* text);
