// The screen of the radio programs: taking the text screen over for a run and giving it
// back, and the message box through which every step and failure is reported. Without a
// screen each box becomes a line on standard error.
#pragma once

#include <stdint.h>

#include "platform/curses_kit.h"
#include "platform/file.h"

// Attribute of every message text: yellow on black.
constexpr uint8_t MESSAGE_ATTR = 0x0E;
// Attribute of the box frame: bright white on red.
constexpr uint8_t BORDER_ATTR = 0x4F;
// What set_window_attr stores on the monochrome display for any attribute with a background.
constexpr uint8_t MONOCHROME_ATTR = 0x70;

// Message box types; any other value behaves as MSG_STAND_BY.
constexpr int MSG_CONTINUE = 0;  // beep, "Press enter to continue.", waits for any key
constexpr int MSG_STAND_BY = 1;  // "Please Stand By.", returns at once
constexpr int MSG_CHOICE = 2;    // beep, "Please enter choice.", caller reads the answer
constexpr int MSG_CONFIRM = 3;   // beep, "Press 'Y' to continue, 'N' to return.", caller reads

// Where the box lies on the screen (its window's top left corner) and its size.
constexpr int BOX_TOP = 10;
constexpr int BOX_LEFT = 10;
constexpr int BOX_COLUMNS = 61;
constexpr int BOX_ROWS = 7;            // 8 to 11 with one to four rows of a second text
constexpr int BOX_MESSAGE_ROW = 2;

// Takes over the screen through kit for the run. With kit null, or when the kit cannot
// take the display over, the run has no screen: each box is written to fs's standard
// error as "program: text" (program may be null), nothing beeps, MSG_CONTINUE does not
// wait, and read_key reads bytes from fs's standard input. kit and fs must outlive the
// run. Returns 1 with a screen, 0 without; callers need not test it.
int screen_open(CursesKit* kit, FileSystem& fs, const char* program);
// 1 while boxes are drawn on a screen, 0 when they go to standard error as lines
// (or the screen is not open).
int screen_has_display();
// Gives the screen back as found at screen_open. Every other call of this file does
// nothing (or returns false) after it until the next screen_open.
void screen_close();

// Shows a box with text (at most 59 characters) on row 2 and the optional second line
// text2 (null for none) on row 3, centred by the length of text, and the type's prompt.
// text2 wraps within the frame: it breaks at a '\n' and at the blank before a
// word that would reach the frame, into up to four rows (3 to 6); when it needs
// more under text, its rows start at the left edge instead. It is kept up to
// 160 characters. Without a screen it is one line, its line end a blank.
// MSG_CONTINUE returns after one keystroke, whose code is discarded. The box stays on the
// display until the next box or screen_close. Returns true when shown, false when the box
// window could not be made (nothing shown then) or the screen is not open.
bool message_box(uint8_t attr, const char* text, int type, const char* text2 = nullptr);

// Shows how far a long transfer has come (done of total, any unit) as a bar on the empty
// row under the prompt of the last box, which must be a MSG_STAND_BY box (any other type
// value counts as one); its frame, texts and prompt stay where they are. Without a screen
// the box's text is written again as a line with the quarter reached, at most one line
// per quarter ("program: Writing radio personality. 25%", then 50%, 75%, 100%). Returns
// true when shown.
bool message_progress(uint32_t done, uint32_t total);

// Sets window's current attribute; on the monochrome display an attribute with any
// background bit becomes MONOCHROME_ATTR. Returns the attribute stored.
uint8_t set_window_attr(WindowId window, uint8_t attr);
// Draws a frame with corners at window cells (top, left) and (bottom, right), in attr;
// style 1 is double line, any other single line. Leaves the window's attribute 0.
void draw_box(WindowId window, uint8_t attr, int style, int top, int bottom, int left, int right);
// Sounds the bell once; without a screen nothing.
void beep();
// Drops the keystrokes typed and not yet read (a screen's only; standard input without
// one is a script's answers and stays).
void discard_keys();
// Waits for one keystroke without echo: printable characters as their ASCII codes, Enter
// as 13, function and cursor keys as KEY_EXTENDED + scan code. KEY_END_OF_INPUT when no
// key can come (end of standard input without a screen, terminal gone, screen not open):
// a caller asking a yes/no question takes it as no.
int read_key();
