// FileSystem over POSIX file descriptors.
#include "platform/posix/posix_file.h"

#include "platform/takeover.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace {

constexpr const char* IS_A_DEVICE = "Is a device, not a regular file";
constexpr const char* IS_NOT_A_FILE = "Is a fifo or socket, not a regular file";
constexpr const char* IS_PROTECTED = "Permission denied (the file is write-protected)";
constexpr const char* IS_HELD = "Is in use by another program";

}  // namespace

PosixFileSystem::~PosixFileSystem() {
  for (const Held& h : held_) ::close(h.fd);
}

void PosixFileSystem::remember_errno() {
  error_ = errno;
  reason_ = nullptr;
}

const char* PosixFileSystem::last_error() {
  if (reason_ != nullptr) return reason_;
  return error_ == 0 ? "no error" : strerror(error_);
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the one that is closed.
    const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got != fd) {
      if (got >= 0) ::close(got);
      return 0;
    }
  }
  return 1;
}

bool PosixFileSystem::follow_links(const char* path, std::string& target) {
  target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) {
      if (errno == ENOENT) return true;  // a new name, or a link to one
      remember_errno();
      return false;
    }
    if (!S_ISLNK(st.st_mode)) return true;
    char link[PATH_MAX];
    ssize_t n = readlink(target.c_str(), link, sizeof link - 1);
    if (n < 0) {
      remember_errno();
      return false;
    }
    std::string to(link, static_cast<size_t>(n));
    target = to[0] == '/' ? to : directory_of(target) + "/" + to;
  }
  set_error(ELOOP);
  return false;
}

void PosixFileSystem::unhold(const char* path) {
  std::string target;
  if (!follow_links(path, target)) return;
  for (size_t i = 0; i < held_.size(); ++i) {
    if (held_[i].path == target) {
      ::close(held_[i].fd);
      held_.erase(held_.begin() + static_cast<long>(i));
      return;
    }
  }
}

PathKind PosixFileSystem::path_kind(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    remember_errno();
    return PathKind::none;
  }
  if (S_ISREG(st.st_mode)) return PathKind::file;
  if (S_ISDIR(st.st_mode)) return PathKind::directory;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return PathKind::device;
  return PathKind::other;
}

int PosixFileSystem::same_file(const char* a, const char* b) {
  struct stat sa, sb;
  const bool a_there = stat(a, &sa) == 0;
  const bool b_there = stat(b, &sb) == 0;
  if (a_there && b_there) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 1 : 0;
  if (a_there || b_there) return 0;
  // Two new names (or links to them): one file once made when they end at the
  // same name in the same directory.
  std::string ta, tb;
  if (!follow_links(a, ta) || !follow_links(b, tb)) return 0;
  const size_t slash_a = ta.rfind('/');
  const size_t slash_b = tb.rfind('/');
  const std::string name_a = slash_a == std::string::npos ? ta : ta.substr(slash_a + 1);
  const std::string name_b = slash_b == std::string::npos ? tb : tb.substr(slash_b + 1);
  if (name_a != name_b || stat(directory_of(ta).c_str(), &sa) != 0 ||
      stat(directory_of(tb).c_str(), &sb) != 0) {
    return 0;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 1 : 0;
}

int PosixFileSystem::replaceable_target(const std::string& target) {
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      set_error(EISDIR);
      return 0;
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      reason_ = IS_A_DEVICE;
      return 0;
    }
    if (!S_ISREG(st.st_mode)) {
      reason_ = IS_NOT_A_FILE;
      return 0;
    }
    // Replacing by rename would get round a write-protection: a file nobody
    // may write is kept even from root, and any other is replaced only where
    // an open for writing would be allowed.
    if ((st.st_mode & 0222) == 0) {
      reason_ = IS_PROTECTED;
      return 0;
    }
    if (::access(target.c_str(), W_OK) != 0) {
      remember_errno();
      return 0;
    }
  } else if (errno != ENOENT) {
    remember_errno();
    return 0;
  }
  // The new file is made and renamed in the directory.
  const std::string dir = directory_of(target);
  struct stat ds;
  if (stat(dir.c_str(), &ds) != 0) {
    remember_errno();
    return 0;
  }
  if (!S_ISDIR(ds.st_mode)) {
    set_error(ENOTDIR);
    return 0;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    remember_errno();
    return 0;
  }
  return 1;
}

int PosixFileSystem::replaceable(const char* path) {
  std::string target;
  if (!follow_links(path, target)) return 0;
  return replaceable_target(target);
}

int PosixFileSystem::hold(const char* path) {
  std::string target;
  if (!follow_links(path, target)) return 0;
  for (const Held& h : held_) {
    if (h.path == target) {
      reason_ = IS_HELD;
      return 0;
    }
  }
  // The file may be replaced between the open and the lock: then the lock is on
  // a file that has no name any more, and the new one is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      remember_errno();
      return 0;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        reason_ = IS_HELD;
      } else {
        remember_errno();
      }
      ::close(fd);
      return 0;
    }
    struct stat locked, named;
    if (fstat(fd, &locked) == 0 && stat(target.c_str(), &named) == 0 &&
        locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
      held_.push_back({target, fd});
      return 1;
    }
    ::close(fd);
  }
  set_error(EAGAIN);
  return 0;
}

FileHandle PosixFileSystem::open(const char* path, FileMode mode) {
  // Opened without waiting: a fifo (or a device that waits for a carrier)
  // never holds the program in open(), and is refused below at once.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const bool reading = mode == FileMode::read || mode == FileMode::update;
  switch (mode) {
    case FileMode::read: flags |= O_RDONLY; break;
    case FileMode::update: flags |= O_RDWR; break;
    case FileMode::create:
    case FileMode::create_text: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  int fd = ::open(path, flags, 0666);
  if (fd < 0) {
    remember_errno();
    // A fifo that nobody reads cannot be opened for writing without waiting.
    if (errno == ENXIO) reason_ = IS_NOT_A_FILE;
    return NO_FILE;
  }
  // Data is read only from a regular file; it is written into a regular file
  // or a character device (a printer, a terminal, /dev/null). A directory
  // opens for reading but is no file of ours.
  struct stat st;
  if (fstat(fd, &st) != 0) {
    remember_errno();
    ::close(fd);
    return NO_FILE;
  }
  if (!S_ISREG(st.st_mode) && (reading || !S_ISCHR(st.st_mode))) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) {
      set_error(EISDIR);
    } else {
      reason_ = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? IS_A_DEVICE : IS_NOT_A_FILE;
    }
    return NO_FILE;
  }
  // What is written to a device waits for it, as a program's output does.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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
int PosixFileSystem::sys_link(const char* from, const char* to) { return ::link(from, to); }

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
  // A link stays a link: the file it points to is replaced, in its own directory.
  std::string target;
  if (!follow_links(path, target) || replaceable_target(target) == 0) return 0;
  // A short name beside the target, so that the rename stays on one file system
  // and a name near the system's limit still has room for its temporary.
  const std::string dir = directory_of(target);
  std::string tmp = dir + "/.radXXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    remember_errno();
    return 0;
  }
  // Keep the owner, group and permissions of a file that is replaced, as far as
  // the user may; a new one gets the umask's permissions.
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Not in the file's group: the new file keeps the user's.
    }
    fchmod(fd, st.st_mode & 07777);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  Held* held = nullptr;
  for (Held& h : held_) {
    if (h.path == target) held = &h;
  }
  bool ok = write(static_cast<FileHandle>(fd), data, size) == size;
  if (ok && sys_fsync(fd) != 0) {
    remember_errno();
    ok = false;
  }
  // A held file is held again before its new contents get the name; any
  // other is closed first, so that a late write error still stops the rename.
  if (ok && held != nullptr && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    remember_errno();
    ok = false;
  }
  if (held == nullptr) {
    if (::close(fd) != 0 && ok) {
      remember_errno();
      ok = false;
    }
    fd = -1;
  }
  if (ok && sys_rename(tmp.c_str(), target.c_str()) != 0) {
    remember_errno();
    ok = false;
  }
  if (!ok) {
    int saved = error_;
    const char* saved_reason = reason_;
    unlink(tmp.c_str());
    if (fd >= 0) ::close(fd);
    error_ = saved;
    reason_ = saved_reason;
    return 0;
  }
  if (held != nullptr) {
    ::close(held->fd);
    held->fd = fd;
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 1;
}

int PosixFileSystem::create_new(const char* path, const void* data, uint16_t size) {
  std::string target;
  if (!follow_links(path, target)) return 0;
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) {
    set_error(EEXIST);
    return -1;
  }
  if (replaceable_target(target) == 0) return 0;
  const std::string dir = directory_of(target);
  std::string tmp = dir + "/.radXXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    remember_errno();
    return 0;
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  bool ok = write(static_cast<FileHandle>(fd), data, size) == size;
  if (ok && sys_fsync(fd) != 0) {
    remember_errno();
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    remember_errno();
    ok = false;
  }
  int made = ok ? 1 : 0;
  if (ok && sys_link(tmp.c_str(), target.c_str()) != 0) {
    made = errno == EEXIST ? -1 : 0;
    remember_errno();
    if (errno == EPERM || errno == EOPNOTSUPP) {
      // No hard links here (FAT): the name is taken with O_EXCL, then written.
      const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (out < 0) {
        made = errno == EEXIST ? -1 : 0;
        remember_errno();
      } else {
        made = write(static_cast<FileHandle>(out), data, size) == size && sys_fsync(out) == 0 ? 1 : 0;
        if (made == 0) remember_errno();
        ::close(out);
        if (made == 0) unlink(target.c_str());
      }
    }
  }
  const int saved = error_;
  const char* saved_reason = reason_;
  unlink(tmp.c_str());
  error_ = saved;
  reason_ = saved_reason;
  if (made == 1) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return made;
}

int PosixFileSystem::is_terminal(FileHandle file) { return isatty(file) ? 1 : 0; }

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
