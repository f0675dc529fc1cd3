// A disk that fills under the register, for the campaign: a SQLite VFS over
// the default one whose writes (and a truncate that grows a file) fail with
// SQLITE_FULL once the disk's free bytes are spent, and a SpoolDisk whose
// writes fail with ENOSPC likewise. A write that needs more room than is left
// first writes what fits, as a disk that fills does; what a file already holds
// may be overwritten on a full disk.
#pragma once

#include <stdint.h>

#include "register/spool.h"

class FullDisk final : public SpoolDisk {
 public:
  static constexpr uint64_t ROOMY = UINT64_MAX;  // free bytes: as many as are asked for

  // The disk of this process; its VFS is registered (not as the default) under
  // vfs_name() at the first call.
  static FullDisk& get();
  const char* vfs_name() const;

  // From now on `bytes` are free for the database and its WAL or journal; the
  // spool's writes take from the same bytes when `spool_shares` (the spool on
  // the same disk), else from `spool_bytes` of a disk of its own.
  void set_free(uint64_t bytes, bool spool_shares, uint64_t spool_bytes = ROOMY);
  // Room for everything again, and nothing met the full disk.
  void make_room();
  uint64_t free_bytes() const { return free_; }
  // Whether a write of the database (its WAL, its journal) or of the spool
  // failed for want of room since the last make_room().
  bool database_met_full() const { return database_full_; }
  bool spool_met_full() const { return spool_full_; }

  long write(int fd, const void* data, size_t size) override;

  // For the VFS: takes room for `growth` new bytes of a database file. Returns
  // how many of them fit (all of them, or fewer when the disk filled).
  uint64_t take_database_room(uint64_t growth);

 private:
  FullDisk() = default;
  uint64_t free_ = ROOMY;
  bool spool_shares_ = false;
  uint64_t spool_free_ = ROOMY;
  bool database_full_ = false;
  bool spool_full_ = false;
};
