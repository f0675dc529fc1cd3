// The curses kit: text windows over a PC-style 25x80 text screen, the only way the
// message box reaches the display and the keyboard. Abstract so that tests can record
// every cell; each target supplies its own kit (ncurses on Linux).
#pragma once

#include <stdint.h>

// A window of the kit. Values below 0 name no window.
using WindowId = int16_t;
constexpr WindowId NO_WINDOW = -1;
// The two full-screen windows that exist while the kit is initialised: the screen image
// (what the display shows after the last refresh) and the save window (blank at start).
constexpr WindowId SCREEN_IMAGE = 0;
constexpr WindowId SAVE_WINDOW = 1;

// Video mode of the monochrome display: attributes with a background become reverse video.
constexpr uint8_t VIDEO_MODE_MONOCHROME = 7;

// Key codes returned by read_key: 0-255 for a character key (Enter = 13, Esc = 27),
// KEY_EXTENDED + scan code for a key that the PC delivers as zero plus scan code
// (function and cursor keys), KEY_END_OF_INPUT when no key can ever arrive.
constexpr int KEY_EXTENDED = 0x100;
constexpr int KEY_END_OF_INPUT = -1;

// Cells hold a code page 437 character and a PC text attribute (bits 0-3 foreground,
// bits 4-6 background, bit 7 blink). Rows and columns count from 0.
class CursesKit {
 public:
  // Takes over the display: keeps what it needs to give it back, creates SCREEN_IMAGE
  // (holding the display contents) and SAVE_WINDOW (blank). Returns 1, or 0 when the
  // display cannot be taken over (nothing is changed then).
  virtual int initialise() = 0;
  // Gives the display back as it was found at initialise (contents and cursor) and
  // frees every window.
  virtual void terminate() = 0;
  // The video mode in use; VIDEO_MODE_MONOCHROME for a display without colours.
  virtual uint8_t video_mode() = 0;
  // echo: keys read are written to the screen; newline: Enter is not turned into a line feed.
  virtual void set_input_modes(bool echo, bool newline) = 0;
  // A new window cleared to spaces in attribute 7, with its top left corner at screen
  // (top, left). Returns NO_WINDOW when it cannot be made.
  virtual WindowId create_window(int rows, int columns, int top, int left) = 0;
  virtual void delete_window(WindowId window) = 0;
  // Sets the attribute used for every character written to the window from now on.
  virtual void set_attr(WindowId window, uint8_t attr) = 0;
  // Moves the window's cursor. Returns 1, or 0 (nothing changed) when the position lies
  // outside the window.
  virtual int move(WindowId window, int row, int column) = 0;
  // Stores c with the current attribute at the cursor and advances it; after the last
  // column the cursor goes to column 0 of the next row; on the last cell of the window
  // it stays there (no scrolling).
  virtual void put_char(WindowId window, uint8_t c) = 0;
  // Copies the cells (characters and attributes) where the two windows overlap on the
  // screen from source to destination. Nothing is displayed.
  virtual void copy_window(WindowId source, WindowId destination) = 0;
  // Copies the window into SCREEN_IMAGE, shows SCREEN_IMAGE on the display and puts the
  // display's cursor at the window's cursor.
  virtual void refresh(WindowId window) = 0;
  // Waits for one keystroke, without echo; see the key codes above.
  virtual int read_key() = 0;
  // Drops every keystroke typed and not yet read, so that no key typed earlier
  // (during a transfer) answers a box, and none reaches the shell afterwards.
  virtual void discard_keys() = 0;
  // Sounds the bell once, at once (before anything drawn later is shown).
  virtual void bell() = 0;

 protected:
  ~CursesKit() = default;
};

// Writes the characters of the NUL-terminated text s one by one.
inline void kit_put_string(CursesKit& kit, WindowId window, const char* s) {
  for (; *s != '\0'; ++s) kit.put_char(window, static_cast<uint8_t>(*s));
}
