// radfleet work on a terminal: the port whose row is selected (arrow keys, or the
// row's number and Enter) takes the tag typed or scanned into the entry line (a
// barcode scanner types the tag and Enter), as a line "DEVICE TAG" does without a
// terminal. Plain code: the keys in, the port and tag out, and the table's lines.
#pragma once

#include <stddef.h>

#include <deque>
#include <string>
#include <vector>

struct TagEntry {
  size_t rows = 0;      // the bench's ports, in the order of the command line
  size_t selected = 0;  // the row whose port takes the next tag
  std::string text;     // typed or scanned so far
  bool ended = false;   // Ctrl-D on an empty entry: no more tags, as standard input ending
};

// The most characters the entry holds; more are dropped (a scanner gone wild).
constexpr size_t TAG_ENTRY_MOST = 128;

// Takes one key of the curses kit. Returns true when Enter gave a tag: `row` is the
// selected port's row and `tag` the entry, trimmed. An entry that is only a row's number
// (1 to rows) selects that row instead. Up and Down move the selection, Backspace takes
// back a character, Esc clears the entry; other keys are ignored.
bool tag_entry_key(TagEntry& entry, int key, size_t* row, std::string* tag);

// A port's row of the bench's table.
struct WorkRow {
  std::string device;
  std::string tag;    // the unit on the port, "" for none
  std::string job;    // "7 write FLEET7", "" for none
  std::string state;  // "waiting", "held", "writing 40%", ...
};

// The live table, `columns` wide and at most `height` lines: a heading, a row per port
// (the selected one marked '>'), the latest of `messages` that fit, and the entry line
// last.
std::vector<std::string> work_table(const std::vector<WorkRow>& rows, const TagEntry& entry,
                                    const std::deque<std::string>& messages, size_t columns, size_t height);
