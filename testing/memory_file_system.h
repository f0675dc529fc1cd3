// A FileSystem held in memory, for tests and the fuzz targets: files are byte vectors by
// path, standard input is a prepared text, standard output and error are kept.
#pragma once

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "platform/file.h"

// Keeps each file as a byte vector in `files`, which a test fills before a run and inspects after
// it. Opening a path yields a handle that stores the path and an offset, not the bytes, so reads
// and writes look the file up again on each call and see what `replace` or another handle has put
// there. Handles 0, 1 and 2 are the standard streams and bypass the handle table: input is
// consumed from `input`, output is appended to `output` and `error`.
class MemoryFileSystem final : public FileSystem {
 public:
  std::map<std::string, std::vector<uint8_t>> files;
  std::string input;         // standard input
  std::string output, error;  // standard output and error
  std::string program = "/bin/program";

  FileHandle open(const char* path, FileMode mode) override {
    auto it = files.find(path);
    if (mode == FileMode::read || mode == FileMode::update) {
      if (it == files.end()) return NO_FILE;
    } else {
      // Any mode but read and update ends here: operator[] makes a missing file, and clear empties
      // one that exists.
      files[path].clear();
    }
    handles_.push_back({path, 0, true});
    // The first open gives 3, clear of the stream numbers; entries are never removed, so a closed
    // handle's number is not given out again.
    return static_cast<FileHandle>(handles_.size() - 1 + FIRST);
  }
  int32_t read(FileHandle file, void* buffer, uint16_t size) override {
    if (file == 0) {
      size_t n = std::min<size_t>(size, input.size() - input_at_);
      memcpy(buffer, input.data() + input_at_, n);
      input_at_ += n;
      return static_cast<int32_t>(n);
    }
    Handle* h = handle(file);
    if (h == nullptr) return -1;
    const std::vector<uint8_t>& bytes = files[h->path];
    // The file may have become shorter than the offset since the last read; without the first test
    // the unsigned subtraction would wrap round.
    size_t n = h->at >= bytes.size() ? 0 : std::min<size_t>(size, bytes.size() - h->at);
    if (n > 0) memcpy(buffer, bytes.data() + h->at, n);
    h->at += n;
    return static_cast<int32_t>(n);
  }
  int32_t write(FileHandle file, const void* buffer, uint16_t size) override {
    const char* in = static_cast<const char*>(buffer);
    if (file == 1) {
      output.append(in, size);
      return size;
    }
    if (file == 2) {
      error.append(in, size);
      return size;
    }
    Handle* h = handle(file);
    if (h == nullptr) return -1;
    std::vector<uint8_t>& bytes = files[h->path];
    // Grows the file only for the part past its end: 4 bytes written at offset 8 of a 10-byte file
    // make it 12 long, while a write inside it keeps the tail.
    if (bytes.size() < h->at + size) bytes.resize(h->at + size);
    memcpy(bytes.data() + h->at, in, size);
    h->at += size;
    return size;
  }
  int32_t length(FileHandle file) override {
    Handle* h = handle(file);
    return h == nullptr ? -1 : static_cast<int32_t>(files[h->path].size());
  }
  int close(FileHandle file) override {
    Handle* h = handle(file);
    if (h == nullptr) return 0;
    // The entry stays but `handle` now refuses it, so a second close returns 0 and a later read or
    // write -1.
    h->open = false;
    return 1;
  }
  int exists(const char* path) override { return files.count(path) != 0; }
  int replace(const char* path, const void* data, uint16_t size) override {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    files[path].assign(in, in + size);
    return 1;
  }
  int replaceable(const char*) override { return 1; }
  PathKind path_kind(const char* path) override {
    return files.count(path) != 0 ? PathKind::file : PathKind::none;
  }
  int same_file(const char* a, const char* b) override {
    return strcmp(a, b) == 0 ? 1 : 0;
  }
  int hold(const char*) override { return 1; }
  void unhold(const char*) override {}
  FileHandle standard_input() override { return 0; }
  FileHandle standard_output() override { return 1; }
  FileHandle standard_error() override { return 2; }
  int program_path(const char*, char* out, uint16_t size) override {
    // The terminating zero must fit too: the 12 characters of "/bin/program" need a `size` of at
    // least 13.
    if (program.size() >= size) return 0;
    memcpy(out, program.c_str(), program.size() + 1);
    return 1;
  }
  char path_separator() override { return '/'; }
  int path_folds_case() override { return 0; }
  const char* last_error() override { return "no such file"; }

  // How much of the standard input has been read.
  size_t input_read() const { return input_at_; }

 private:
  static constexpr FileHandle FIRST = 3;
  struct Handle {
    std::string path;
    size_t at;
    bool open;
  };
  // Null for a stream number, a number not yet given out or a closed handle. The pointer holds
  // only until the next `open`, which may move the vector's elements.
  Handle* handle(FileHandle file) {
    if (file < FIRST || static_cast<size_t>(file - FIRST) >= handles_.size()) return nullptr;
    Handle& h = handles_[static_cast<size_t>(file - FIRST)];
    return h.open ? &h : nullptr;
  }
  std::vector<Handle> handles_;
  size_t input_at_ = 0;
};
