// The one line a radio run ends with on standard error, telling what happened:
// written once the screen has been given back (without a screen, after the last
// message line), so that it stays on the terminal and in a log. Its form, which
// scripts may parse (the README lists the outcomes):
//   PROGRAM: FILE: OUTCOME[; NOTE]...
// The outcome is set by the step that decides it; a note is one more fact that
// another step adds (a stamp that could not be saved, a backup's name).
#pragma once

#include <stddef.h>

#include "platform/file.h"

// Starts the line of a run of `program` on personality file `file` (both kept by
// pointer: they must live until final_line_write). Outcome and notes are empty.
void final_line_begin(const char* program, const char* file);
// Every part given below is kept by pointer and must live until final_line_write:
// a text that does not (a reason from fs.last_error(), a local buffer) is given
// as final_line_keep(text), a copy that lives until the next final_line_begin.
// Nothing of the line is cut, but a copy of more than what is left of the 160
// bytes the copies share.
const char* final_line_keep(const char* text);
// Sets the outcome to the parts that are not null, joined; replaces one set before.
void final_line_outcome(const char* a, const char* b = nullptr, const char* c = nullptr,
                        const char* d = nullptr);
// The outcome of a stop by signal `signal`: "stopped by SIGINT: " and `what`.
void final_line_stopped(int signal, const char* what);
// Adds "; " and the parts that are not null to the notes, after those added before
// (up to four notes).
void final_line_note(const char* a, const char* b = nullptr, const char* c = nullptr);
// Writes the line to fs's standard error and forgets it; nothing when no outcome
// was set. Control characters (from a file name) are written as '?'.
void final_line_write(FileSystem& fs);
// The outcome set so far, and the whole line as final_line_write would write it
// (without its line end), into `text` (`size` bytes, cut to fit; "" when no
// outcome was set). Control characters are '?' as in the line written.
void final_line_outcome_text(char* text, size_t size);
void final_line_text(char* text, size_t size);
