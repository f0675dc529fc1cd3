// The spool: event records that could not reach the register while a radio
// was being worked on, kept in a file beside it (one JSON object a line, each
// line written whole and synced) until an open or `radunit sync` delivers them.
// Delivery is safe to repeat: a record already in the register changes nothing.
#pragma once

#include <string>

#include "register/register.h"

// The two system calls by which a spool's records reach the disk, a seam so
// that a test can fill the disk under it: write(2) and fsync(2) by default,
// each returning as they do (-1 with errno set).
class SpoolDisk {
 public:
  virtual ~SpoolDisk() = default;
  virtual long write(int fd, const void* data, size_t size);
  virtual int sync(int fd);
};

// Appends records to the spool file `path` (created 0600 when missing), under
// an exclusive lock, synced, through `disk` (null: the system's). Throws
// std::runtime_error with the reason when they cannot be written, the spool
// then as it was (no part of them left in it).
void spool_start(const std::string& path, const EventStart& start, SpoolDisk* disk = nullptr);
void spool_end(const std::string& path, const EventEnd& end, SpoolDisk* disk = nullptr);
void spool_step(const std::string& path, const EventEnd& end, const EventStart& next,
                SpoolDisk* disk = nullptr);

// Delivers the records of the spool at `path` into `reg` in one transaction and
// removes the spool. Returns how many; 0 when there is no spool. A line cut short (a
// program killed while it wrote it) is skipped. A record the register refuses (an end
// whose start never reached it, a record not whole) is set aside, as it was, in the
// file set_aside_path(path), and `set_aside` (when given) gets one message naming
// that file, the reason and what to do. Throws DatabaseError or std::runtime_error,
// the spool kept as it was, when the register cannot be written (or the records to
// set aside cannot be kept).
int deliver_spool(Register& reg, const std::string& path, std::string* set_aside = nullptr);
// Where the spool at `spool` sets aside the records the register does not take.
std::string set_aside_path(const std::string& spool);

// How many records wait in the spool at `path`.
int spool_count(const std::string& path);

// A run whose records reach neither the register nor the spool (both disks full, or
// failing) leaves this mark for the event it leaves open (`uuid`): an empty file beside
// the spool, which needs no room on a full disk. Best effort: a mark that cannot be
// made leaves the event to be taken for one killed.
void mark_not_recorded(const std::string& spool, const std::string& uuid);
// Register::mark_interrupted with the marks left beside the spool at `spool`; the marks
// of events that are no longer open (marked, ended, or never there) are removed.
int mark_gone_runs(Register& reg, const std::string& spool,
                   const std::function<bool(const std::string& process)>& gone, const std::string& now);
