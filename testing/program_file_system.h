// A PosixFileSystem for running a program's routine in a test: standard input
// is read from a prepared text, standard output and error go to files.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/curses_kit.h"
#include "platform/posix/posix_file.h"
#include "testing/temp_dir.h"

class ProgramFileSystem : public PosixFileSystem {
 public:
  // When not empty: the running program's path (where the setup file is looked for).
  std::string program;
  // When not empty: a replace (or creation) of this path fails, as on a full disk.
  std::string fail_replace_of;
  // When not empty: this path opens for reading only, as a write-protected file
  // does for a user who is not root.
  std::string write_protected;
  // When set: called before each open of a file for reading, with its path;
  // a test changes a file there, as another program would during a run.
  std::function<void(const char* path)> before_read_open;

  explicit ProgramFileSystem(const std::string& input = "") {
    write_file(streams_.file("in"), input);
    in_ = ::open(streams_.file("in").c_str(), O_RDONLY | O_CLOEXEC);
    out_ = ::open(streams_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    err_ = ::open(streams_.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  ~ProgramFileSystem() override {
    ::close(in_);
    ::close(out_);
    ::close(err_);
  }

  int program_path(const char* argv0, char* out, uint16_t size) override {
    if (program.empty()) return PosixFileSystem::program_path(argv0, out, size);
    if (program.size() >= size) return 0;
    memcpy(out, program.c_str(), program.size() + 1);
    return 1;
  }
  FileHandle open(const char* path, FileMode mode) override {
    if (!write_protected.empty() && write_protected == path && mode != FileMode::read) {
      set_error(EACCES);
      return NO_FILE;
    }
    if (before_read_open && mode == FileMode::read) before_read_open(path);
    return PosixFileSystem::open(path, mode);
  }
  int replace(const char* path, const void* data, uint16_t size) override {
    if (!fail_replace_of.empty() && fail_replace_of == path) {
      set_error(ENOSPC);
      return 0;
    }
    return PosixFileSystem::replace(path, data, size);
  }
  int create_new(const char* path, const void* data, uint16_t size) override {
    if (!fail_replace_of.empty() && fail_replace_of == path) {
      set_error(ENOSPC);
      return 0;
    }
    return PosixFileSystem::create_new(path, data, size);
  }
  FileHandle standard_input() override { return static_cast<FileHandle>(in_); }
  FileHandle standard_output() override { return static_cast<FileHandle>(out_); }
  FileHandle standard_error() override { return static_cast<FileHandle>(err_); }

  std::string out() const { return read_file(streams_.file("out")); }
  std::string err() const { return read_file(streams_.file("err")); }

 protected:
  // The descriptor is one of the three standard streams.
  bool stream(int fd) const { return fd == in_ || fd == out_ || fd == err_; }

 private:
  TempDir streams_;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// Runs a program's routine with the arguments given (the program name first);
// a routine that takes a screen kit gets `kit` (null: no terminal).
template <typename Main>
int run_program(Main main_routine, FileSystem& fs, std::vector<std::string> args,
                CursesKit* kit = nullptr) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if constexpr (std::is_invocable_v<Main, int, char**, FileSystem&, CursesKit*>) {
    return main_routine(static_cast<int>(args.size()), argv.data(), fs, kit);
  } else {
    (void)kit;
    return main_routine(static_cast<int>(args.size()), argv.data(), fs);
  }
}
