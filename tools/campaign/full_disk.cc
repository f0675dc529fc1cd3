// The campaign's full disk: a SQLite VFS shim over the default VFS, and the
// spool's writes, both taking their room from one count of free bytes.
#include "tools/campaign/full_disk.h"

#include <errno.h>
#include <sqlite3.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace {

// register_vfs() registers the shim under this name and vfs_name() hands it out, so a connection
// reaches the shim only by asking for it.
constexpr const char* VFS_NAME = "campaign-full-disk";

// A file opened through the shim: ours first, the default VFS's after it in
// the same allocation.
struct ShimFile {
  // Must stay the first member: SQLite hands back a pointer to this base, and the shim's methods
  // cast it to ShimFile.
  sqlite3_file base;
  sqlite3_file* real;
  FullDisk* disk;  // null for a file that is not on the disk (a temporary one)
};

// The default VFS, which register_vfs() left in pAppData. Its methods get this pointer, not the
// shim's, as their own VFS.
sqlite3_vfs* real_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file)->real; }

int shim_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int shim_read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  return real_of(f)->pMethods->xRead(real_of(f), data, amount, offset);
}

// The new bytes a file of `size` bytes needs to hold up to `end`.
uint64_t growth(sqlite3_file* real, sqlite3_int64 end) {
  sqlite3_int64 size = 0;
  if (real->pMethods->xFileSize(real, &size) != SQLITE_OK) size = 0;
  return end > size ? static_cast<uint64_t>(end - size) : 0;
}

int shim_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  ShimFile* file = reinterpret_cast<ShimFile*>(f);
  sqlite3_file* real = file->real;
  if (file->disk == nullptr) return real->pMethods->xWrite(real, data, amount, offset);
  const uint64_t wanted = growth(real, offset + amount);
  const uint64_t fits = file->disk->take_database_room(wanted);
  // An overwrite inside the file wants 0 bytes and gets 0, so it passes even when nothing is free.
  if (fits == wanted) return real->pMethods->xWrite(real, data, amount, offset);
  // What fits is written, the rest is not: the disk is full.
  const int part = static_cast<int>(amount - static_cast<int64_t>(wanted - fits));
  // With 1000 bytes free, appending 4096 to a 4096-byte file lacks 3096, so the first 1000 are
  // written. The part is negative when the gap before the offset already exceeds the room; then
  // nothing is written. The result of this write is not needed, since the caller gets SQLITE_FULL
  // either way.
  if (part > 0) real->pMethods->xWrite(real, data, part, offset);
  return SQLITE_FULL;
}

int shim_truncate(sqlite3_file* f, sqlite3_int64 size) {
  ShimFile* file = reinterpret_cast<ShimFile*>(f);
  if (file->disk != nullptr) {
    // Shrinking wants 0 bytes and always passes; the bytes it releases are not added back to the
    // free count.
    const uint64_t wanted = growth(file->real, size);
    if (file->disk->take_database_room(wanted) != wanted) return SQLITE_FULL;
  }
  return file->real->pMethods->xTruncate(file->real, size);
}

int shim_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int shim_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int shim_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int shim_unlock(sqlite3_file* f, int level) {
  return real_of(f)->pMethods->xUnlock(real_of(f), level);
}
int shim_check_reserved(sqlite3_file* f, int* out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int shim_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int shim_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int shim_device_characteristics(sqlite3_file* f) {
  return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
// The WAL index lives in shared memory (the -shm file): passed through.
int shim_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int shim_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int shim_shm_unmap(sqlite3_file* f, int remove) {
  return real_of(f)->pMethods->xShmUnmap(real_of(f), remove);
}

// SQLite goes by the version number to know which methods exist. WAL needs the shared-memory ones
// of version 2; the two nulls at the end belong to version 3. The entries are positional, so their
// order must follow the struct.
const sqlite3_io_methods SHIM_METHODS = {
    2,  // the shared-memory methods, no memory-mapped reads (mmap is off by default)
    shim_close,        shim_read,          shim_write,          shim_truncate,
    shim_sync,         shim_file_size,     shim_lock,           shim_unlock,
    shim_check_reserved, shim_file_control, shim_sector_size,   shim_device_characteristics,
    shim_shm_map,      shim_shm_lock,      shim_shm_barrier,    shim_shm_unmap,
    nullptr,           nullptr,
};

int shim_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  ShimFile* file = reinterpret_cast<ShimFile*>(f);
  // The default VFS's file begins right behind ours; szOsFile in register_vfs() makes SQLite
  // allocate enough for both.
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  const bool on_disk =
      (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) != 0;
  file->disk = on_disk ? &FullDisk::get() : nullptr;
  sqlite3_vfs* real = real_vfs(vfs);
  const int code = real->xOpen(real, name, file->real, flags, out_flags);
  // SQLite closes a file whose methods are set, even when its open failed.
  file->base.pMethods = file->real->pMethods != nullptr ? &SHIM_METHODS : nullptr;
  return code;
}

int shim_delete(sqlite3_vfs* vfs, const char* name, int sync) {
  return real_vfs(vfs)->xDelete(real_vfs(vfs), name, sync);
}
int shim_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return real_vfs(vfs)->xAccess(real_vfs(vfs), name, flags, out);
}
int shim_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return real_vfs(vfs)->xFullPathname(real_vfs(vfs), name, size, out);
}
void* shim_dl_open(sqlite3_vfs* vfs, const char* name) {
  return real_vfs(vfs)->xDlOpen(real_vfs(vfs), name);
}
void shim_dl_error(sqlite3_vfs* vfs, int size, char* out) {
  real_vfs(vfs)->xDlError(real_vfs(vfs), size, out);
}
// A function that takes the VFS, a library handle and a symbol name, and returns a pointer to a
// function.
void (*shim_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return real_vfs(vfs)->xDlSym(real_vfs(vfs), handle, symbol);
}
void shim_dl_close(sqlite3_vfs* vfs, void* handle) { real_vfs(vfs)->xDlClose(real_vfs(vfs), handle); }
int shim_randomness(sqlite3_vfs* vfs, int size, char* out) {
  return real_vfs(vfs)->xRandomness(real_vfs(vfs), size, out);
}
int shim_sleep(sqlite3_vfs* vfs, int microseconds) {
  return real_vfs(vfs)->xSleep(real_vfs(vfs), microseconds);
}
int shim_current_time(sqlite3_vfs* vfs, double* out) {
  return real_vfs(vfs)->xCurrentTime(real_vfs(vfs), out);
}
int shim_last_error(sqlite3_vfs* vfs, int size, char* out) {
  return real_vfs(vfs)->xGetLastError(real_vfs(vfs), size, out);
}
int shim_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return real_vfs(vfs)->xCurrentTimeInt64(real_vfs(vfs), out);
}

void register_vfs() {
  // Static because SQLite keeps the pointer after registration; that also starts the fields not
  // set below at zero.
  static sqlite3_vfs shim;
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  // Version 2 brings xCurrentTimeInt64, which the shim forwards without a check.
  if (real == nullptr || real->iVersion < 2) throw std::runtime_error("SQLite has no default VFS to wrap");
  shim.iVersion = 2;
  // With 8-byte pointers ShimFile takes 24 bytes, and the default VFS's own file size comes on
  // top.
  shim.szOsFile = static_cast<int>(sizeof(ShimFile)) + real->szOsFile;
  shim.mxPathname = real->mxPathname;
  shim.zName = VFS_NAME;
  shim.pAppData = real;
  shim.xOpen = shim_open;
  shim.xDelete = shim_delete;
  shim.xAccess = shim_access;
  shim.xFullPathname = shim_full_pathname;
  shim.xDlOpen = shim_dl_open;
  shim.xDlError = shim_dl_error;
  shim.xDlSym = shim_dl_sym;
  shim.xDlClose = shim_dl_close;
  shim.xRandomness = shim_randomness;
  shim.xSleep = shim_sleep;
  shim.xCurrentTime = shim_current_time;
  shim.xGetLastError = shim_last_error;
  shim.xCurrentTimeInt64 = shim_current_time_int64;
  // The 0 leaves the default VFS as it is, so connections that name no VFS are not counted.
  if (sqlite3_vfs_register(&shim, 0) != SQLITE_OK) {
    throw std::runtime_error("the campaign's full-disk VFS cannot be registered");
  }
}

}  // namespace

FullDisk& FullDisk::get() {
  static FullDisk disk;
  // The comma expression runs the registration once, during the static's initialisation. If it
  // throws, the static stays uninitialised and the next call tries again.
  static const bool registered = (register_vfs(), true);
  (void)registered;
  return disk;
}

const char* FullDisk::vfs_name() const { return VFS_NAME; }

// Leaves the two "met full" flags alone, so what happened before a new limit stays on record until
// make_room(). `spool_bytes` has no effect while the spool shares the database's room.
void FullDisk::set_free(uint64_t bytes, bool spool_shares, uint64_t spool_bytes) {
  free_ = bytes;
  spool_shares_ = spool_shares;
  spool_free_ = spool_bytes;
}

void FullDisk::make_room() {
  free_ = spool_free_ = ROOMY;
  spool_shares_ = false;
  database_full_ = spool_full_ = false;
}

uint64_t FullDisk::take_database_room(uint64_t growth) {
  // ROOMY means no limit and is never counted down.
  if (free_ == ROOMY) return growth;
  const uint64_t fits = std::min(growth, free_);
  free_ -= fits;
  // With 1000 bytes free, a growth of 4096 gets 1000, leaves 0 and sets the flag. A growth of 0
  // never sets it.
  if (fits < growth) database_full_ = true;
  return fits;
}

long FullDisk::write(int fd, const void* data, size_t size) {
  // A reference, so that the subtractions below reach whichever count applies; when shared, the
  // spool's bytes also reduce what the database can still take.
  uint64_t& room = spool_shares_ ? free_ : spool_free_;
  if (room == ROOMY) return SpoolDisk::write(fd, data, size);
  if (size <= room) {
    room -= size;
    return SpoolDisk::write(fd, data, size);
  }
  // Set as soon as a write does not fit whole, even if part of it is still written.
  spool_full_ = true;
  // What fits is written (a short count, as write(2) gives); the next write
  // finds no room.
  if (room > 0) {
    // With 30 bytes left, a write of 100 returns 30; a retry with the other 70 then fails with
    // ENOSPC. Only bytes really written come off the room, and a failure of the real write is
    // returned as it is.
    const long n = SpoolDisk::write(fd, data, static_cast<size_t>(room));
    if (n > 0) room -= static_cast<uint64_t>(n);
    return n;
  }
  errno = ENOSPC;
  return -1;
}
