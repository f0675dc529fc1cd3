// A ProgramFileSystem whose writes, fsyncs, renames (and links) or whole
// replaces (and creations of new files) fail as a full disk, a failing device
// or a read-only directory makes them fail: on the n-th call, once or from then
// on. The standard streams' writes never fail and are not counted.
#pragma once

#include <errno.h>

#include <string>

#include "testing/program_file_system.h"

class FaultyFileSystem final : public ProgramFileSystem {
 public:
  explicit FaultyFileSystem(const std::string& input = "") : ProgramFileSystem(input) {}

  // Calls are counted from 1; 0 never fails.
  int fail_write_at = 0;    // ENOSPC
  int fail_fsync_at = 0;    // EIO
  int fail_rename_at = 0;   // EXDEV
  int fail_replace_at = 0;  // EROFS, before anything is made: what creating the
                            // temporary file beside the target meets
  // Every call after the failing one fails too (a disk that stays full).
  bool faults_persist = false;
  // A failing write first writes this many bytes, as a disk that fills up does.
  unsigned long partial_bytes = 0;

  // How many replaces (and creations of a new file) were asked for, failed or not.
  int replaces() const { return replaces_; }

  int replace(const char* path, const void* data, uint16_t size) override {
    if (due(++replaces_, fail_replace_at)) {
      set_error(EROFS);
      return 0;
    }
    return ProgramFileSystem::replace(path, data, size);
  }
  // A new file is made beside its name as a replace's temporary is: the same fault.
  int create_new(const char* path, const void* data, uint16_t size) override {
    if (due(++replaces_, fail_replace_at)) {
      set_error(EROFS);
      return 0;
    }
    return ProgramFileSystem::create_new(path, data, size);
  }

 protected:
  long sys_write(int fd, const void* buffer, unsigned long size) override {
    if (!stream(fd) && due(++writes_, fail_write_at)) {
      if (partial_bytes > 0 && partial_bytes < size) {
        ProgramFileSystem::sys_write(fd, buffer, partial_bytes);
      }
      errno = ENOSPC;
      return -1;
    }
    return ProgramFileSystem::sys_write(fd, buffer, size);
  }
  int sys_fsync(int fd) override {
    if (due(++fsyncs_, fail_fsync_at)) {
      errno = EIO;
      return -1;
    }
    return ProgramFileSystem::sys_fsync(fd);
  }
  int sys_rename(const char* from, const char* to) override {
    if (due(++renames_, fail_rename_at)) {
      errno = EXDEV;
      return -1;
    }
    return ProgramFileSystem::sys_rename(from, to);
  }
  // The link that names a new file counts as a rename: the same step.
  int sys_link(const char* from, const char* to) override {
    if (due(++renames_, fail_rename_at)) {
      errno = EXDEV;
      return -1;
    }
    return ProgramFileSystem::sys_link(from, to);
  }

 private:
  bool due(int call, int at) const { return at != 0 && (call == at || (faults_persist && call > at)); }

  int writes_ = 0;
  int fsyncs_ = 0;
  int renames_ = 0;
  int replaces_ = 0;
};
