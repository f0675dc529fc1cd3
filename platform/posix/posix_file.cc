// FileSystem over POSIX file descriptors.
#include "platform/posix/posix_file.h"

#include "platform/takeover.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

void PosixFileSystem::remember_errno() { error_ = errno; }

const char* PosixFileSystem::last_error() { return error_ == 0 ? "no error" : strerror(error_); }

FileHandle PosixFileSystem::open(const char* path, FileMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case FileMode::read: flags |= O_RDONLY; break;
    case FileMode::update: flags |= O_RDWR; break;
    case FileMode::create:
    case FileMode::create_text: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  int fd = ::open(path, flags, 0666);
  if (fd < 0) {
    remember_errno();
    return NO_FILE;
  }
  // A directory opens for reading but is no file of ours.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    error_ = EISDIR;
    return NO_FILE;
  }
  if (fd > INT16_MAX) {
    ::close(fd);
    error_ = EMFILE;
    return NO_FILE;
  }
  return static_cast<FileHandle>(fd);
}

int32_t PosixFileSystem::read(FileHandle file, void* buffer, uint16_t size) {
  auto* out = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < size) {
    ssize_t n = ::read(file, out + done, static_cast<size_t>(size - done));
    if (n < 0) {
      // A stop the user asked for ends a read that waits for input.
      if (errno == EINTR && takeover_stop_requested() == 0) continue;
      remember_errno();
      return -1;
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

long PosixFileSystem::sys_write(int fd, const void* buffer, unsigned long size) {
  return static_cast<long>(::write(fd, buffer, size));
}
int PosixFileSystem::sys_fsync(int fd) { return ::fsync(fd); }
int PosixFileSystem::sys_rename(const char* from, const char* to) { return ::rename(from, to); }

int32_t PosixFileSystem::write(FileHandle file, const void* buffer, uint16_t size) {
  const auto* in = static_cast<const char*>(buffer);
  uint16_t done = 0;
  while (done < size) {
    long n = sys_write(file, in + done, static_cast<unsigned long>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      remember_errno();
      return -1;
    }
    if (n == 0) {
      error_ = ENOSPC;
      return -1;
    }
    done = static_cast<uint16_t>(done + n);
  }
  return size;
}

int32_t PosixFileSystem::length(FileHandle file) {
  struct stat st;
  if (fstat(file, &st) != 0) {
    remember_errno();
    return -1;
  }
  if (st.st_size > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(st.st_size);
}

int PosixFileSystem::close(FileHandle file) {
  if (::close(file) != 0) {
    remember_errno();
    return 0;
  }
  return 1;
}

int PosixFileSystem::exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? 1 : 0;
}

int PosixFileSystem::replace(const char* path, const void* data, uint16_t size) {
  // Replacing by rename would get round a write-protected file: honour the
  // protection as an open for writing would.
  if (::access(path, F_OK) == 0 && ::access(path, W_OK) != 0) {
    remember_errno();
    return 0;
  }
  // The temporary lies beside the target so that the rename stays on one file system.
  std::string tmp = std::string(path) + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    remember_errno();
    return 0;
  }
  // Keep the permissions of a file that is replaced; a new one gets the umask's.
  struct stat st;
  if (stat(path, &st) == 0) {
    fchmod(fd, st.st_mode & 07777);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  bool ok = write(static_cast<FileHandle>(fd), data, size) == size;
  if (ok && sys_fsync(fd) != 0) {
    remember_errno();
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    remember_errno();
    ok = false;
  }
  if (ok && sys_rename(tmp.c_str(), path) != 0) {
    remember_errno();
    ok = false;
  }
  if (!ok) {
    int saved = error_;
    unlink(tmp.c_str());
    error_ = saved;
    return 0;
  }
  // Make the rename itself durable.
  std::string dir = path;
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 1;
}

int PosixFileSystem::program_path(const char*, char* out, uint16_t size) {
  // The executable itself, wherever it was started from and whatever argv[0] says.
  ssize_t n = readlink("/proc/self/exe", out, size);
  if (n < 0) {
    remember_errno();
    return 0;
  }
  if (n >= size) {
    error_ = ENAMETOOLONG;
    return 0;
  }
  out[n] = 0;
  return 1;
}
