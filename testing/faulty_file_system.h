// A PosixFileSystem whose n-th write, fsync or rename fails, as a full disk
// or a failing device would make it fail.
#pragma once

#include <errno.h>

#include "platform/posix/posix_file.h"

class FaultyFileSystem final : public PosixFileSystem {
 public:
  // Calls are counted from 1; 0 never fails.
  int fail_write_at = 0;
  int fail_fsync_at = 0;
  int fail_rename_at = 0;
  // A failing write first writes this many bytes, as a disk that fills up does.
  unsigned long partial_bytes = 0;

 protected:
  long sys_write(int fd, const void* buffer, unsigned long size) override {
    if (++writes_ == fail_write_at) {
      if (partial_bytes > 0 && partial_bytes < size) {
        PosixFileSystem::sys_write(fd, buffer, partial_bytes);
      }
      errno = ENOSPC;
      return -1;
    }
    return PosixFileSystem::sys_write(fd, buffer, size);
  }
  int sys_fsync(int fd) override {
    if (++fsyncs_ == fail_fsync_at) {
      errno = EIO;
      return -1;
    }
    return PosixFileSystem::sys_fsync(fd);
  }
  int sys_rename(const char* from, const char* to) override {
    if (++renames_ == fail_rename_at) {
      errno = EXDEV;
      return -1;
    }
    return PosixFileSystem::sys_rename(from, to);
  }
  // The link that names a new file counts as a rename: the same step.
  int sys_link(const char* from, const char* to) override {
    if (++renames_ == fail_rename_at) {
      errno = EXDEV;
      return -1;
    }
    return PosixFileSystem::sys_link(from, to);
  }

 private:
  int writes_ = 0;
  int fsyncs_ = 0;
  int renames_ = 0;
};
