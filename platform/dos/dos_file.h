// The DOS file services (int 21h) behind the suite's FileSystem interface.
#pragma once

#include <stdint.h>

#include "platform/file.h"

class DosFileSystem final : public FileSystem {
 public:
  FileHandle open(const char* path, FileMode mode) override;
  int32_t read(FileHandle file, void* buffer, uint16_t size) override;
  // On handles opened with FileMode::create_text and on standard output and error,
  // each '\n' goes out as CR LF, as DOS text files and the DOS console have it.
  int32_t write(FileHandle file, const void* buffer, uint16_t size) override;
  int32_t length(FileHandle file) override;
  int close(FileHandle file) override;
  int exists(const char* path) override;
  int replace(const char* path, const void* data, uint16_t size) override;
  // A device (NUL, PRN, CON, COM1) is told by the device bit of an open handle;
  // a read-only attribute is a write-protection.
  int replaceable(const char* path) override;
  PathKind path_kind(const char* path) override;
  // By the names DOS makes of both (int 21h 60h), which fold case, "." and "..".
  int same_file(const char* a, const char* b) override;
  // DOS runs one program at a time: nobody else can save over a file.
  int hold(const char*) override { return 1; }
  void unhold(const char*) override {}
  FileHandle standard_input() override { return 0; }
  FileHandle standard_output() override { return 1; }
  FileHandle standard_error() override { return 2; }
  // The path DOS keeps after the environment (argv[0] of the startup code).
  int program_path(const char* argv0, char* out, uint16_t size) override;
  char path_separator() override { return '\\'; }
  int path_folds_case() override { return 1; }
  const char* last_error() override;

 private:
  int32_t write_raw(FileHandle file, const void* buffer, uint16_t size);
  // The DOS error code of the last failure (0: none); DISK_FULL for a short write.
  uint16_t error_ = 0;
  // Handles (DOS gives 0..19 by default) written in text mode.
  static constexpr int TEXT_HANDLES = 32;
  bool text_[TEXT_HANDLES] = {false, true, true};
};

// 1 when standard output is the console (not redirected to a file or a device).
int dos_output_is_console();
