// Unit tags given to a bench's ports, by radfleet work and by write and read with
// --tags. On a terminal the port whose row is selected (arrow keys, or the row's
// number and Enter) takes the tag typed or scanned into the entry line (a barcode
// scanner types the tag and Enter), as a line "DEVICE TAG" does without a terminal.
// Plain code: the keys in, the port and tag out, and the table's lines.
#pragma once

#include <stddef.h>

#include <deque>
#include <functional>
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

// The keys of the entry, for the bottom line of the screen.
extern const char TAG_ENTRY_KEYS[];

// The device of a line "DEVICE TAG" among `devices` (the longest that the line starts
// with, followed by a space) and the tag after it, trimmed; false when none fits or the
// tag is empty.
bool split_tag_line(const std::string& line, const std::vector<std::string>& devices, std::string* device,
                    std::string* tag);

// Takes the lines "DEVICE TAG" that the non-blocking `fd` (standard input without a
// terminal) holds now: each gives `given` the row of its device among `devices` and
// its tag; each other line but an empty one is told to `told` as a complaint.
// Returns false once the input has ended.
bool take_tag_lines(int fd, std::string& partial, const std::vector<std::string>& devices,
                    const std::function<void(size_t row, const std::string& tag)>& given,
                    const std::function<void(const std::string& line)>& told);

// write and read --tags: each port's next unit takes the tag last given to its port.
// Gives `tag` to row `row` of `next` (a tag per port, "" for none), where `running`
// holds the tag of each port's running unit ("" for none), and returns what it did,
// as "tag B200 for the next radio (replaces A100)". A tag that another port held
// for its next radio leaves it (one radio is on one port); the running unit's own
// tag is not taken again for the next (a second scan of the radio on the port).
std::string give_next_tag(std::vector<std::string>& next, size_t row, const std::string& tag,
                          const std::vector<std::string>& running, const std::vector<std::string>& devices);

// The first cell of a port's row: ">" on the selected row, then the row's number
// (from 1), 4 columns in all ("> 1 ", "  2 ").
std::string tag_row_mark(const TagEntry& entry, size_t row);

// A table's `lines` with, below them, the latest of `messages` that fit (a long one
// wrapped at blanks onto lines indented by two), and the
// entry line last ("Tag for port 2 (/dev/ttyUSB1): A1"), `height` lines at most
// (the table cut to leave the entry line) and `columns` wide. `devices` are the
// rows' devices.
std::vector<std::string> with_tag_entry(std::vector<std::string> lines, const TagEntry& entry,
                                        const std::vector<std::string>& devices,
                                        const std::deque<std::string>& messages, size_t columns, size_t height);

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
