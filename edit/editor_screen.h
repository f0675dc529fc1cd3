// The personality editor on the screen: draws the editor model through the curses kit
// into one full-screen window, runs it from the keyboard, and asks its questions in
// boxes of the message box's look. Needs the screen taken over (screen_open).
#pragma once

#include <stdint.h>

#include "edit/editor_model.h"
#include "platform/curses_kit.h"
#include "platform/file.h"

// The keys the editor knows, as read_key returns them.
constexpr int PC_KEY_TAB = 9;
constexpr int PC_KEY_ENTER = 13;
constexpr int PC_KEY_ESC = 27;
constexpr int PC_KEY_BACKSPACE = 8;
constexpr int PC_KEY_DELETE_CHAR = 127;  // what most terminals send for Backspace
constexpr int PC_KEY_CTRL_C = 3;
constexpr int PC_KEY_CTRL_Q = 17;
constexpr int PC_KEY_CTRL_S = 19;
constexpr int PC_KEY_CTRL_Z = 26;
constexpr int PC_KEY_SHIFT_TAB = KEY_EXTENDED + 0x0F;
constexpr int PC_KEY_F1 = KEY_EXTENDED + 0x3B;
constexpr int PC_KEY_F2 = KEY_EXTENDED + 0x3C;
constexpr int PC_KEY_F3 = KEY_EXTENDED + 0x3D;
constexpr int PC_KEY_F4 = KEY_EXTENDED + 0x3E;
constexpr int PC_KEY_F5 = KEY_EXTENDED + 0x3F;
constexpr int PC_KEY_F6 = KEY_EXTENDED + 0x40;
constexpr int PC_KEY_F7 = KEY_EXTENDED + 0x41;
constexpr int PC_KEY_F8 = KEY_EXTENDED + 0x42;
constexpr int PC_KEY_F9 = KEY_EXTENDED + 0x43;
constexpr int PC_KEY_F10 = KEY_EXTENDED + 0x44;
constexpr int PC_KEY_HOME = KEY_EXTENDED + 0x47;
constexpr int PC_KEY_UP = KEY_EXTENDED + 0x48;
constexpr int PC_KEY_PAGE_UP = KEY_EXTENDED + 0x49;
constexpr int PC_KEY_LEFT = KEY_EXTENDED + 0x4B;
constexpr int PC_KEY_RIGHT = KEY_EXTENDED + 0x4D;
constexpr int PC_KEY_END = KEY_EXTENDED + 0x4F;
constexpr int PC_KEY_DOWN = KEY_EXTENDED + 0x50;
constexpr int PC_KEY_PAGE_DOWN = KEY_EXTENDED + 0x51;
constexpr int PC_KEY_DELETE = KEY_EXTENDED + 0x53;

// The editor's window covers the display: at least 24 rows of 80 columns (the PC
// screen has 25), and it uses the room of a larger one up to these.
constexpr int EDITOR_MIN_ROWS = 24;
constexpr int EDITOR_MIN_COLUMNS = 80;
constexpr int EDITOR_MOST_ROWS = 100;
constexpr int EDITOR_MOST_COLUMNS = 200;

// Attributes of the editor screen (PC text attributes; the monochrome display shows
// those with a background in reverse video).
constexpr uint8_t TITLE_ATTR = 0x4F;  // the title row, in the colours of the box frame
constexpr uint8_t LABEL_ATTR = 0x0E;  // headings and labels, as message texts
constexpr uint8_t CELL_ATTR = 0x07;
constexpr uint8_t CURSOR_ATTR = 0x70;  // the cell under the cursor, the current screen's tab
constexpr uint8_t BAD_ATTR = 0x0C;     // a cell the check refuses, and its mark '!'
constexpr uint8_t FIELD_ATTR = 0x1F;   // the cell being typed into
constexpr uint8_t HELP_ATTR = 0x70;

// `main` is the window the editor draws on, at least 24 rows of 80 columns at the
// screen's top left corner (the screen image itself will do). The key line is its last
// row, the status the one or two above it.
// Runs the editor on window `main` until the user quits. The file `name` is written
// only when the user saves (F2 or Ctrl-S), atomically, after a question when radwrite's
// check refuses the personality or the file changed on disk since it was read.
// Returns 0 when the user quit; 1 when the keyboard went away with changes unsaved.
int editor_run(EditorModel& m, FileSystem& fs, CursesKit& kit, WindowId main, const char* name);

// The questions of a new personality: its band, then its channel count, each chosen
// from a list. Returns 1 with m started on an empty personality of that kind, or 0
// when the user left with Esc or the keyboard went away.
int editor_ask_new(EditorModel& m, CursesKit& kit, WindowId main, const char* name);

// Draws the whole screen of `m` into `main` with `status` on the status line (the
// check's message when status is empty) and refreshes it.
void editor_draw(const EditorModel& m, CursesKit& kit, WindowId main, const char* name,
                 const char* status);

// The text of the F1 help, wrapped into its box.
extern const char EDITOR_HELP[];
