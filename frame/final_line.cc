// The last line of a radio run on standard error.
#include "frame/final_line.h"

#include <stdint.h>
#include <string.h>

namespace {

// The line is kept as its parts, by pointer, and composed only when it is
// written: it is never cut, and it takes little static room. Texts that do not
// live until then are copied into `kept`.
// One record, so that no array of it is given room of its own alignment.
constexpr int OUTCOME_PARTS = 5;
constexpr int NOTES = 4;
constexpr int NOTE_PARTS = 3;
struct Line {
  const char* program;
  const char* file;
  const char* outcome[OUTCOME_PARTS];
  const char* notes[NOTES][NOTE_PARTS];
  uint8_t note_count;
  uint8_t kept_used;
  char kept[160];
};
Line line;

// A character of the line as it is written: control characters as '?', but
// the line end between the two rows of a box's second text as a blank.
char shown(char text) {
  unsigned char c = static_cast<unsigned char>(text);
  return c == '\n' ? ' ' : c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
}

// Appends `text` as shown to `to` (`size` bytes, NUL-terminated, cut to fit).
void put_into(char* to, size_t size, const char* text) {
  size_t at = strlen(to);
  for (; text != nullptr && *text != '\0' && at + 1 < size; ++text) to[at++] = shown(*text);
  to[at] = '\0';
}

// Writes `text` to `err` as shown, a piece at a time.
void put(FileSystem& fs, FileHandle err, const char* text) {
  char piece[64];
  size_t at = 0;
  for (; text != nullptr && *text != '\0'; ++text) {
    piece[at++] = shown(*text);
    if (at == sizeof piece - 1) {
      piece[at] = '\0';
      file_write_text(fs, err, piece);
      at = 0;
    }
  }
  piece[at] = '\0';
  if (at > 0) file_write_text(fs, err, piece);
}

}  // namespace

void final_line_begin(const char* program, const char* file) {
  line.program = program;
  line.file = file;
  line.outcome[0] = nullptr;
  line.note_count = 0;
  line.kept_used = 0;
}

const char* final_line_keep(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t room = sizeof line.kept - line.kept_used;
  if (room == 0) return "";
  size_t length = strlen(text);
  if (length >= room) length = room - 1;
  char* copy = line.kept + line.kept_used;
  memcpy(copy, text, length);
  copy[length] = '\0';
  line.kept_used = static_cast<uint8_t>(line.kept_used + length + 1);
  return copy;
}

void final_line_outcome(const char* a, const char* b, const char* c, const char* d) {
  const char* parts[OUTCOME_PARTS] = {a != nullptr ? a : "", b, c, d, nullptr};
  memcpy(line.outcome, parts, sizeof line.outcome);
}

void final_line_stopped(int signal, const char* what) {
  const char* name = signal == 1 ? "SIGHUP" : signal == 2 ? "SIGINT" : signal == 3 ? "SIGQUIT"
                     : signal == 15 ? "SIGTERM" : "a signal";
  final_line_outcome("stopped by ", name, ": ", what);
}

void final_line_note(const char* a, const char* b, const char* c) {
  if (line.note_count == NOTES) return;
  const char* const parts[NOTE_PARTS] = {a, b, c};
  memcpy(line.notes[line.note_count++], parts, sizeof parts);
}

void final_line_write(FileSystem& fs) {
  if (line.outcome[0] == nullptr || line.program == nullptr) return;
  FileHandle err = fs.standard_error();
  put(fs, err, line.program);
  put(fs, err, ": ");
  put(fs, err, line.file);
  put(fs, err, ": ");
  for (const char* part : line.outcome) put(fs, err, part);
  for (int i = 0; i < line.note_count; ++i) {
    put(fs, err, "; ");
    for (const char* part : line.notes[i]) put(fs, err, part);
  }
  file_write_text(fs, err, "\n");
  line.outcome[0] = nullptr;
  line.program = nullptr;
}

void final_line_outcome_text(char* text, size_t size) {
  text[0] = '\0';
  if (line.outcome[0] == nullptr) return;
  for (const char* part : line.outcome) put_into(text, size, part);
}

void final_line_text(char* text, size_t size) {
  text[0] = '\0';
  if (line.outcome[0] == nullptr || line.program == nullptr) return;
  put_into(text, size, line.program);
  put_into(text, size, ": ");
  put_into(text, size, line.file);
  put_into(text, size, ": ");
  for (const char* part : line.outcome) put_into(text, size, part);
  for (int i = 0; i < line.note_count; ++i) {
    put_into(text, size, "; ");
    for (const char* part : line.notes[i]) put_into(text, size, part);
  }
}
