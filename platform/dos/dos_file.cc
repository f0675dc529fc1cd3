// DOS file services: int 21h functions 3Ch-43h, 56h, 5Bh and 68h.
#include "platform/dos/dos_file.h"

#include <string.h>

#include "platform/dos/dos.h"

namespace {

constexpr uint16_t DISK_FULL = 0x27;  // "insufficient disk space" (DOS 4 and later)
// Reasons of our own, beyond DOS's codes.
constexpr uint16_t IS_DEVICE = 0x100;
constexpr uint16_t IS_DIRECTORY = 0x101;
constexpr uint16_t ATTR_READ_ONLY = 0x01;
constexpr uint16_t ATTR_DIRECTORY = 0x10;
constexpr uint16_t PATH_MAX_DOS = 128;

uint16_t offset_of(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

// Calls DOS; on failure keeps its error code in `error`.
bool call(DosRegisters& r, uint16_t& error) {
  dos_call(r);
  if (r.carry) {
    error = r.ax;
    return false;
  }
  return true;
}

// Attributes of `path`, or -1 when it cannot be had.
int32_t attributes(const char* path, uint16_t& error) {
  DosRegisters r = {};
  r.ax = 0x4300;
  r.dx = offset_of(path);
  if (!call(r, error)) return -1;
  return r.cx;
}

bool remove_file(const char* path, uint16_t& error) {
  DosRegisters r = {};
  r.ax = 0x4100;
  r.dx = offset_of(path);
  return call(r, error);
}

bool close_handle(uint16_t handle, uint16_t& error) {
  DosRegisters r = {};
  r.ax = 0x3E00;
  r.bx = handle;
  return call(r, error);
}

}  // namespace

FileHandle DosFileSystem::open(const char* path, FileMode mode) {
  DosRegisters r = {};
  r.dx = offset_of(path);
  if (mode == FileMode::create || mode == FileMode::create_text) {
    // DOS itself refuses to truncate a read-only file ("access denied").
    r.ax = 0x3C00;
    r.cx = 0;
  } else {
    r.ax = mode == FileMode::read ? 0x3D00 : 0x3D02;
  }
  if (!call(r, error_)) return NO_FILE;
  FileHandle handle = static_cast<FileHandle>(r.ax);
  if (handle >= 0 && handle < TEXT_HANDLES) text_[handle] = mode == FileMode::create_text;
  return handle;
}

int32_t DosFileSystem::read(FileHandle file, void* buffer, uint16_t size) {
  DosRegisters r = {};
  r.ax = 0x3F00;
  r.bx = static_cast<uint16_t>(file);
  r.cx = size;
  r.dx = offset_of(buffer);
  if (!call(r, error_)) return -1;
  return r.ax;
}

int32_t DosFileSystem::write_raw(FileHandle file, const void* buffer, uint16_t size) {
  // A write of 0 bytes would truncate the file at its position.
  if (size == 0) return 0;
  DosRegisters r = {};
  r.ax = 0x4000;
  r.bx = static_cast<uint16_t>(file);
  r.cx = size;
  r.dx = offset_of(buffer);
  if (!call(r, error_)) return -1;
  if (r.ax != size) {
    error_ = DISK_FULL;
    return -1;
  }
  return size;
}

int32_t DosFileSystem::write(FileHandle file, const void* buffer, uint16_t size) {
  if (file < 0 || file >= TEXT_HANDLES || !text_[file]) return write_raw(file, buffer, size);
  const char* p = static_cast<const char*>(buffer);
  uint16_t done = 0;
  while (done < size) {
    uint16_t run = 0;
    while (done + run < size && p[done + run] != '\n') ++run;
    if (run > 0 && write_raw(file, p + done, run) != run) return -1;
    done = static_cast<uint16_t>(done + run);
    if (done < size) {
      if (write_raw(file, "\r\n", 2) != 2) return -1;
      ++done;
    }
  }
  return size;
}

int32_t DosFileSystem::length(FileHandle file) {
  DosRegisters r = {};
  r.ax = 0x4201;  // where the file stands now
  r.bx = static_cast<uint16_t>(file);
  if (!call(r, error_)) return -1;
  uint16_t here_high = r.dx;
  uint16_t here_low = r.ax;
  r = {};
  r.ax = 0x4202;
  r.bx = static_cast<uint16_t>(file);
  if (!call(r, error_)) return -1;
  int32_t size = static_cast<int32_t>((static_cast<uint32_t>(r.dx) << 16) | r.ax);
  r = {};
  r.ax = 0x4200;
  r.bx = static_cast<uint16_t>(file);
  r.cx = here_high;
  r.dx = here_low;
  if (!call(r, error_)) return -1;
  return size;
}

int DosFileSystem::close(FileHandle file) {
  if (file >= 0 && file < TEXT_HANDLES) text_[file] = file == 1 || file == 2;
  return close_handle(static_cast<uint16_t>(file), error_) ? 1 : 0;
}

int DosFileSystem::exists(const char* path) {
  uint16_t ignored = 0;
  int32_t attr = attributes(path, ignored);
  return attr >= 0 && (attr & ATTR_DIRECTORY) == 0 ? 1 : 0;
}

PathKind DosFileSystem::path_kind(const char* path) {
  int32_t attr = attributes(path, error_);
  if (attr >= 0 && (attr & ATTR_DIRECTORY) != 0) return PathKind::directory;
  DosRegisters r = {};
  r.ax = 0x3D00;
  r.dx = offset_of(path);
  if (!call(r, error_)) return attr >= 0 ? PathKind::file : PathKind::none;
  uint16_t handle = r.ax;
  r = {};
  r.ax = 0x4400;  // device information: bit 7 set for a device
  r.bx = handle;
  dos_call(r);
  PathKind kind = !r.carry && (r.dx & 0x80) != 0 ? PathKind::device : PathKind::file;
  uint16_t ignored = 0;
  close_handle(handle, ignored);
  return kind;
}

int DosFileSystem::replaceable(const char* path) {
  switch (path_kind(path)) {
    case PathKind::directory: error_ = IS_DIRECTORY; return 0;
    case PathKind::device:
    case PathKind::other: error_ = IS_DEVICE; return 0;
    case PathKind::file:
      if ((attributes(path, error_) & ATTR_READ_ONLY) != 0) {
        error_ = 5;  // access denied
        return 0;
      }
      return 1;
    case PathKind::none: break;
  }
  // A new name: its directory must be there.
  size_t directory = strlen(path);
  while (directory > 0 && path[directory - 1] != '\\' && path[directory - 1] != '/' &&
         path[directory - 1] != ':') {
    --directory;
  }
  if (directory <= 1 || path[directory - 1] == ':' || directory >= PATH_MAX_DOS) return 1;
  char parent[PATH_MAX_DOS];
  memcpy(parent, path, directory - 1);
  parent[directory - 1] = 0;
  int32_t attr = attributes(parent, error_);
  if (attr < 0 || (attr & ATTR_DIRECTORY) == 0) {
    error_ = 3;  // path not found
    return 0;
  }
  return 1;
}

int DosFileSystem::same_file(const char* a, const char* b) {
  char full_a[PATH_MAX_DOS], full_b[PATH_MAX_DOS];
  const char* names[2] = {a, b};
  char* fulls[2] = {full_a, full_b};
  for (int i = 0; i < 2; ++i) {
    DosRegisters r = {};
    r.ax = 0x6000;  // canonical name (DOS 3 and later)
    r.si = offset_of(names[i]);
    r.di = offset_of(fulls[i]);
    uint16_t ignored = 0;
    if (!call(r, ignored)) return 0;
  }
  return strcmp(full_a, full_b) == 0 ? 1 : 0;
}

// DOS cannot rename over an existing file, so the replace is: the new bytes into a
// new temporary file in the same directory (written, committed to disk, closed), then
// the old file deleted and the temporary renamed to its name. A failure before the
// delete leaves the old file untouched and removes the temporary. Between the delete
// and the rename (two directory updates) a power cut leaves the complete new file
// under the temporary name and no file under the old one; if the rename itself fails
// the temporary is kept, because it is then the only copy of the data.
int DosFileSystem::replace(const char* path, const void* data, uint16_t size) {
  size_t length = strlen(path);
  if (length + 13 > PATH_MAX_DOS) {
    error_ = 3;  // path not found
    return 0;
  }
  if (replaceable(path) == 0) return 0;
  int32_t old_attr = attributes(path, error_);
  char temporary[PATH_MAX_DOS];
  size_t directory = length;
  while (directory > 0 && path[directory - 1] != '\\' && path[directory - 1] != '/' &&
         path[directory - 1] != ':') {
    --directory;
  }
  memcpy(temporary, path, directory);
  uint16_t handle = 0;
  bool created = false;
  for (int attempt = 0; attempt < 100 && !created; ++attempt) {
    char name[13] = "RAD$00.TMP";
    name[4] = static_cast<char>('0' + attempt / 10);
    name[5] = static_cast<char>('0' + attempt % 10);
    memcpy(temporary + directory, name, sizeof name);
    DosRegisters r = {};
    r.ax = 0x5B00;  // create new: fails when the name exists
    r.dx = offset_of(temporary);
    if (call(r, error_)) {
      handle = r.ax;
      created = true;
    } else if (error_ != 0x50) {
      return 0;  // anything but "file exists" will not get better with another name
    }
  }
  if (!created) return 0;

  bool ok = write_raw(static_cast<FileHandle>(handle), data, size) == size;
  if (ok) {
    DosRegisters r = {};
    r.ax = 0x6800;  // commit (DOS 3.3 and later; earlier ones flush at close)
    r.bx = handle;
    dos_call(r);
  }
  uint16_t ignored = 0;
  if (!close_handle(handle, ok ? error_ : ignored)) ok = false;
  if (ok && old_attr >= 0 && !remove_file(path, error_)) ok = false;
  if (!ok) {
    remove_file(temporary, ignored);
    return 0;
  }
  DosRegisters r = {};
  r.ax = 0x5600;
  r.dx = offset_of(temporary);
  r.di = offset_of(path);
  return call(r, error_) ? 1 : 0;
}

int DosFileSystem::program_path(const char* argv0, char* out, uint16_t size) {
  if (argv0 == nullptr || argv0[0] == '\0') return 0;
  size_t length = strlen(argv0);
  if (length + 1 > size) return 0;
  memcpy(out, argv0, length + 1);
  return 1;
}

const char* DosFileSystem::last_error() {
  switch (error_) {
    case 0: return "no error";
    case 1: return "function not supported";
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "access denied";
    case 6: return "invalid handle";
    case 8: return "insufficient memory";
    case 0x0F: return "invalid drive";
    case 0x13: return "disk write-protected";
    case 0x15: return "drive not ready";
    case 0x1D: return "write fault";
    case 0x1E: return "read fault";
    case 0x1F: return "general failure";
    case 0x20: return "sharing violation";
    case 0x21: return "lock violation";
    case DISK_FULL: return "disk full";
    case 0x50: return "file exists";
    case IS_DEVICE: return "a device, not a file";
    case IS_DIRECTORY: return "a directory, not a file";
    default: return "DOS error";
  }
}

int dos_output_is_console() {
  DosRegisters r = {};
  r.ax = 0x4400;  // device information of handle 1
  r.bx = 1;
  dos_call(r);
  // Bit 7: a device, not a file; bit 1: the console output device.
  return !r.carry && (r.dx & 0x80) != 0 && (r.dx & 0x02) != 0 ? 1 : 0;
}
