// FileSystem over POSIX file descriptors. The system calls that can fail part
// way through a save are virtual so that tests can make the n-th one fail.
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem() = default;
  virtual ~PosixFileSystem();
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  FileHandle open(const char* path, FileMode mode) override;
  int32_t read(FileHandle file, void* buffer, uint16_t size) override;
  int32_t write(FileHandle file, const void* buffer, uint16_t size) override;
  int32_t length(FileHandle file) override;
  int close(FileHandle file) override;
  int exists(const char* path) override;
  int replace(const char* path, const void* data, uint16_t size) override;
  int replaceable(const char* path) override;
  // The new file is linked to its name (link(2) never replaces), or, where the
  // file system has no links, created with O_EXCL and written.
  int create_new(const char* path, const void* data, uint16_t size) override;
  PathKind path_kind(const char* path) override;
  int same_file(const char* a, const char* b) override;
  // The hold is an flock(2) on the file; replace() takes it on the new file
  // before the rename, so that there is no moment when the name is not held.
  int hold(const char* path) override;
  void unhold(const char* path) override;
  FileHandle standard_input() override { return 0; }
  FileHandle standard_output() override { return 1; }
  FileHandle standard_error() override { return 2; }
  int program_path(const char* argv0, char* out, uint16_t size) override;
  char path_separator() override { return '/'; }
  int path_folds_case() override { return 0; }
  int is_terminal(FileHandle file) override;
  const char* last_error() override;

  // The places of an installed suite's setup file, after the program's directory:
  // $XDG_CONFIG_HOME/radio-suite/kpz.ovr ($HOME/.config when XDG_CONFIG_HOME is
  // unset, empty or relative), then `sysconfdir`/radio-suite/kpz.ovr (null: the
  // install's, e.g. /etc, found from the program's own path, so that an install
  // moved to another prefix keeps its own). The environment is read here. Until a
  // program's main asks for them (tests do not) only the program's directory counts.
  void use_installed_setup_places(const char* sysconfdir = nullptr);
  const char* setup_place(int n) override;
  // "Using COM1; looked in DIR, ...", with the home directory shown as ~: the
  // port first, as a box shows only so much of a long line.
  const char* setup_places_looked(const char* beside) override;

 protected:
  // Thin wrappers of write(2), fsync(2) and rename(2); each sets errno on failure.
  virtual long sys_write(int fd, const void* buffer, unsigned long size);
  virtual int sys_fsync(int fd);
  virtual int sys_rename(const char* from, const char* to);
  // Thin wrapper of link(2), the step of create_new() that gives the new file its name.
  virtual int sys_link(const char* from, const char* to);
  // Sets the reason that last_error() tells, as errno.
  void set_error(int error) {
    error_ = error;
    reason_ = nullptr;
  }

 private:
  void remember_errno();
  // The file a path ends at after its symbolic links (the path itself when it is
  // none, or names nothing yet). Returns false with the reason set.
  bool follow_links(const char* path, std::string& target);
  int replaceable_target(const std::string& target);
  int error_ = 0;
  const char* reason_ = nullptr;  // a reason errno has no text for; it wins over error_
  struct Held {
    std::string path;  // the file after its links
    int fd;
  };
  std::vector<Held> held_;
  std::vector<std::string> setup_places_;
  std::string home_;
  std::string looked_;
};

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that
// no file or device the program opens later lands on one of them (a message to
// standard error would otherwise go into a serial device or a personality).
// The first thing every program's main does. Returns 1, or 0 when /dev/null
// cannot be opened (the program then ends before it opens anything).
int open_standard_streams();

// The directory part of `path`: "." when it has none, "/" for a file in the root.
std::string directory_of(const std::string& path);

// The install's folder of system settings for programs in `bin` (an absolute
// folder), `bin_to_sysconfdir` being the way there as configured: /etc for
// programs in /usr/bin (a system install, or a Debian package, whatever prefix
// the build was configured with), else `bin`/`bin_to_sysconfdir`.
std::string installed_settings_folder(const std::string& bin, const char* bin_to_sysconfdir);
