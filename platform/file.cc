// Helpers shared by every FileSystem implementation.
#include "platform/file.h"

#include <string.h>

// Gathers the text in 64-byte pieces; a failed write is remembered in `ok`, but later pieces are
// still tried.
int file_write_shown(FileSystem& fs, FileHandle file, const char* text) {
  char piece[64];
  uint16_t at = 0;
  int ok = 1;
  for (; *text != 0; ++text) {
    // Unsigned, so that bytes from 0x80 up pass unchanged; as negative chars they would compare
    // below 0x20 and become '?'.
    const unsigned char c = static_cast<unsigned char>(*text);
    piece[at++] = (c < 0x20 && c != '\n') || c == 0x7F ? '?' : static_cast<char>(c);
    if (at == sizeof piece) {
      if (fs.write(file, piece, at) != at) ok = 0;
      at = 0;
    }
  }
  if (at > 0 && fs.write(file, piece, at) != at) ok = 0;
  return ok;
}

int file_write_text(FileSystem& fs, FileHandle file, const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    // write() takes a 16-bit size, so a long text goes in parts: 40000 bytes as 16384, 16384 and
    // 7232.
    uint16_t piece = left > 0x4000 ? 0x4000 : static_cast<uint16_t>(left);
    if (fs.write(file, text, piece) != piece) return 0;
    text += piece;
    left -= piece;
  }
  return 1;
}

const char* path_kind_text(PathKind kind) {
  switch (kind) {
    case PathKind::none: return "nothing";
    case PathKind::file: return "a file";
    case PathKind::directory: return "a directory";
    case PathKind::device: return "a device";
    case PathKind::other: return "a fifo or socket";
  }
  return "nothing";
}

int files_apart(FileSystem& fs, const char* program, const RunFile* files, uint8_t count) {
  for (uint8_t i = 0; i < count; ++i) {
    // Starting at i + 1 tests each pair once and no file against itself.
    for (uint8_t j = static_cast<uint8_t>(i + 1); j < count; ++j) {
      const RunFile& a = files[i];
      const RunFile& b = files[j];
      // Two files that are both only read may be the same one.
      if (a.name == nullptr || b.name == nullptr || (a.written | b.written) == 0) continue;
      // Testing a's kind is enough, as b is the same file by then.
      if (fs.same_file(a.name, b.name) == 0 || fs.path_kind(a.name) == PathKind::device) continue;
      const char* parts[] = {program, ": ", a.role, " ", a.name, " and ", b.role, " ", b.name,
                             " are the same file\n"};
      for (const char* part : parts) file_write_text(fs, fs.standard_error(), part);
      // Only the first clash found is reported.
      return 0;
    }
  }
  return 1;
}
