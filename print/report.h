// The personality report that perprint prints: header, radio text, options and
// one row per channel, written through the file services to any open handle.
#pragma once

#include <stdint.h>

#include "personality/personality.h"
#include "platform/file.h"

// Writes the report of `p`, whose file was named `name` on the command line.
// Returns 1 when every byte was written, 0 on a write error.
// With `terminal` (1) the report goes to a terminal: text from the file and its
// name are shown escaped (file_write_shown); a file or printer gets every byte.
int print_report(FileSystem& fs, FileHandle out, const char* name, const Personality& p,
                 int terminal = 0);

// Writes the two lines for a file whose length is not that of a personality.
// Returns 1 when written, 0 on a write error.
int print_invalid(FileSystem& fs, FileHandle out, const char* name, int terminal = 0);

// The squelch texts of a report row, before the row cuts them to five characters.
// `out` must hold at least 16 bytes.
void tx_squelch_text(char* out, uint16_t type, uint16_t value);
void rx_squelch_text(char* out, uint16_t type, uint16_t value, uint8_t band);
