// The fleet log: one JSON object per unit on one line (JSON Lines), appended
// as each unit ends, and the table that `radfleet log` prints from it.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <string_view>
#include <vector>

#include "fleet/unit.h"

// Milliseconds since 1970 as local time in ISO 8601 with the zone's offset,
// for example "2026-12-24T03:40:05.120+01:00".
std::string iso_time(int64_t ms);

// `text` with each control character (ESC, CR, LF, BEL, ...) and DEL as '?':
// text from a log or a child, as it may reach a terminal.
std::string shown_text(const std::string& text);

// The record of an ended unit, one line of JSON without a line end.
std::string unit_record(const Unit& unit);

// 1 when the file at `path` may take records: a regular file (created when
// missing; opened without waiting, so a fifo is refused at once) that is a log,
// empty or ending with a whole unit record. Else false with the reason in
// `error`, the file named: a personality or any other file is never appended to.
bool log_usable(const std::string& path, std::string& error);

// The path of `name` in `directory` (directory_of in platform/posix/posix_file.h
// gives the log's, where the units' files lie).
std::string join(const std::string& directory, const std::string& name);

// Appends `line` and a line end to the log at `path` in one write, so that
// records of units ending together never mix, and whole or not at all: a
// write that fails part way (a full disk) is cut back to where the log ended.
// Returns true, or false with the reason, its own errno, in `error`.
bool append_record(const std::string& path, const std::string& line, std::string& error);

// The columns of the terminal that `out` writes to, or 0 when it is no terminal.
int terminal_columns(FILE* out);

// The log's text as a table: a heading and one line per record, oldest first.
// A line that is not a record is skipped and named in `errors` ("line 4: ...").
// `width` is the columns the table must keep within (0: none, a line per
// record): when a line per record does not fit, each record's result goes onto
// lines of its own below it, indented and broken between words, the headings
// are shortened and the device is cut to the end of its path.
struct LogTable {
  std::vector<std::string> lines;
  std::vector<std::string> errors;
};
LogTable log_table(std::string_view text, int width);
