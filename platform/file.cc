// Helpers shared by every FileSystem implementation.
#include "platform/file.h"

#include <string.h>

int file_write_text(FileSystem& fs, FileHandle file, const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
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
