// The last line of a radio run on standard error.
#include "frame/final_line.h"

#include <string.h>

namespace {

// Longer texts are cut: the line is for reading, the exit status carries the outcome.
char outcome[112];
char notes[128];
const char* program_name = nullptr;
const char* file_name = nullptr;

void append(char* to, size_t size, const char* text) {
  if (text == nullptr) return;
  size_t used = strlen(to);
  size_t length = strlen(text);
  if (used + length >= size) length = size - 1 - used;
  memcpy(to + used, text, length);
  to[used + length] = '\0';
}

// Copies `text` into `line` from `at`, control characters as '?' (but the line
// end between the two rows of a box's second text as a blank); returns the new end.
size_t put(char* line, size_t size, size_t at, const char* text) {
  for (; text != nullptr && *text != '\0' && at + 1 < size; ++text) {
    unsigned char c = static_cast<unsigned char>(*text);
    line[at++] = c == '\n' ? ' ' : c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  return at;
}

}  // namespace

void final_line_begin(const char* program, const char* file) {
  program_name = program;
  file_name = file;
  outcome[0] = '\0';
  notes[0] = '\0';
}

void final_line_outcome(const char* a, const char* b, const char* c, const char* d) {
  outcome[0] = '\0';
  append(outcome, sizeof outcome, a);
  append(outcome, sizeof outcome, b);
  append(outcome, sizeof outcome, c);
  append(outcome, sizeof outcome, d);
}

void final_line_stopped(int signal, const char* what) {
  const char* name = signal == 1 ? "SIGHUP" : signal == 2 ? "SIGINT" : signal == 3 ? "SIGQUIT"
                     : signal == 15 ? "SIGTERM" : "a signal";
  final_line_outcome("stopped by ", name, ": ");
  append(outcome, sizeof outcome, what);
}

void final_line_note(const char* a, const char* b, const char* c) {
  append(notes, sizeof notes, "; ");
  append(notes, sizeof notes, a);
  append(notes, sizeof notes, b);
  append(notes, sizeof notes, c);
}

void final_line_write(FileSystem& fs) {
  if (outcome[0] == '\0' || program_name == nullptr) return;
  char line[sizeof outcome + sizeof notes + 96];
  size_t at = put(line, sizeof line - 1, 0, program_name);
  at = put(line, sizeof line - 1, at, ": ");
  at = put(line, sizeof line - 1, at, file_name);
  at = put(line, sizeof line - 1, at, ": ");
  at = put(line, sizeof line - 1, at, outcome);
  at = put(line, sizeof line - 1, at, notes);
  line[at++] = '\n';
  line[at] = '\0';
  file_write_text(fs, fs.standard_error(), line);
  outcome[0] = '\0';
  program_name = nullptr;
}
