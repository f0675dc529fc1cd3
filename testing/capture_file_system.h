// A PosixFileSystem whose standard input, output and error are files in a
// scratch directory, so tests can feed a program and read what it printed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/posix/posix_file.h"
#include "testing/temp_dir.h"

class CaptureFileSystem final : public PosixFileSystem {
 public:
  explicit CaptureFileSystem(const std::string& input = "") {
    write_file(dir_.file("stdin"), input);
    in_ = ::open(dir_.file("stdin").c_str(), O_RDONLY);
    out_ = ::open(dir_.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    err_ = ::open(dir_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  ~CaptureFileSystem() override {
    ::close(in_);
    ::close(out_);
    ::close(err_);
  }
  FileHandle standard_input() override { return static_cast<FileHandle>(in_); }
  FileHandle standard_output() override { return static_cast<FileHandle>(out_); }
  FileHandle standard_error() override { return static_cast<FileHandle>(err_); }

  std::string out() const { return read_file(dir_.file("stdout")); }
  std::string err() const { return read_file(dir_.file("stderr")); }

 private:
  TempDir dir_;
  int in_ = -1, out_ = -1, err_ = -1;
};
