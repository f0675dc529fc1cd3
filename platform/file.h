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

// What a name stands for, through any symbolic links.
enum class PathKind : uint8_t {
  none,       // nothing of that name
  file,       // a regular file
  directory,
  device,     // a terminal, a printer, a disk, /dev/null; NUL or PRN on DOS
  other,      // a fifo, a socket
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
  // Only what replaceable() allows is replaced. A symbolic link is kept: the
  // file it points to is replaced, in that file's directory, and the file keeps
  // its mode (and, where the user may keep them, its owner and group).
  virtual int replace(const char* path, const void* data, uint16_t size) = 0;
  // Like replace(), but only where nothing of that name exists: the complete
  // file appears under `path` in one step. Returns 1; -1 when something of that
  // name is there (also one that appeared a moment ago), with nothing changed;
  // 0 on another failure. By default (a target that runs one program at a
  // time) a test of the name and a replace.
  virtual int create_new(const char* path, const void* data, uint16_t size) {
    if (exists(path)) return -1;
    return replace(path, data, size);
  }
  // 1 when replace(path) may put a file there: `path` names a regular file that
  // may be written (a file with no write permission for anyone counts as
  // protected, even for root), or nothing yet, in a directory where files may
  // be made. Else 0, with the reason in last_error(): a device, a directory, a
  // fifo, a protected file, no such directory. Nothing is opened or changed.
  virtual int replaceable(const char* path) = 0;
  // What `path` names, found without opening it where opening could wait (a fifo).
  virtual PathKind path_kind(const char* path) = 0;
  // 1 when `a` and `b` name the same file (through links, other spellings of
  // the same path), or, when neither exists yet, would name the same new file
  // (the same name in the same directory); else 0.
  virtual int same_file(const char* a, const char* b) = 0;
  // Holds the existing file `path` for this program until it ends: while held,
  // another hold of it (by this program or another) fails, and replace() of it
  // keeps it held. Returns 1, or 0 with the reason in last_error().
  virtual int hold(const char* path) = 0;
  // Ends a hold of `path`; nothing when it is not held.
  virtual void unhold(const char* path) = 0;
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
  // 1 when `file` is a terminal, where text from outside is shown escaped;
  // by default (DOS, whose console shows control characters as symbols) 0.
  virtual int is_terminal(FileHandle file) {
    static_cast<void>(file);
    return 0;
  }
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

// "a directory", "a device", "a fifo or socket" (and "a file", "nothing") for messages.
const char* path_kind_text(PathKind kind);

// A file that a run reads or writes, for files_apart().
struct RunFile {
  const char* role;  // how a message names it: "--trace", "the personality file"
  const char* name;  // as given; null when the run has none
  uint8_t written;   // 1 when the run writes it
};

// The one rule for every file a run writes, applied before the run reads or
// writes anything: no file written is the same file (fs.same_file) as another
// of the `count` files, read or written. A device counts as no file (a report
// and a transcript may both go to a terminal). Returns 1 when they are apart;
// else 0 after the line "PROGRAM: ROLE NAME and ROLE NAME are the same file"
// on standard error.
int files_apart(FileSystem& fs, const char* program, const RunFile* files, uint8_t count);

// Writes a NUL-terminated text through `fs` as a person is shown it: each
// control character but the line end (ESC, CR, BEL, ...) and DEL as '?', so
// that text from outside (a file name, a radio's version, a file's radio text)
// can never move the cursor, retitle, clear or forge a line of a terminal.
// Returns 1 when all of it was written.
int file_write_shown(FileSystem& fs, FileHandle file, const char* text);

// Writes a NUL-terminated text through `fs`. Returns 1 when all of it was written.
int file_write_text(FileSystem& fs, FileHandle file, const char* text);
