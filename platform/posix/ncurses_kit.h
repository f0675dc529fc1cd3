// The curses kit over ncurses: PC attributes become colour pairs, code page 437 box
// pieces the terminal's line-drawing characters, and the user's screen is given back
// through the terminal's alternate screen.
#pragma once

#include "platform/curses_kit.h"

// One kit per process (ncurses keeps one terminal state). The kit registers an
// emergency restore with platform/takeover.h while it is initialised, so a signal or
// exit() between initialise and terminate still gives the terminal back (modes, cursor,
// alternate screen).
class NcursesKit : public CursesKit {
 public:
  // raw_keys: the keys a terminal keeps for itself (Ctrl-S and Ctrl-Q for flow control,
  // Ctrl-C and Ctrl-Z for signals) come to read_key as their character codes instead,
  // for a program that gives them meanings of its own.
  explicit NcursesKit(bool raw_keys = false) : raw_keys_(raw_keys) {}
  virtual ~NcursesKit() = default;
  NcursesKit(const NcursesKit&) = delete;
  NcursesKit& operator=(const NcursesKit&) = delete;

  // Returns 0 as well when the terminal is smaller than the 18 rows and 71 columns that
  // a message box needs.
  int initialise() override;
  void terminate() override;
  // 3 with colours, VIDEO_MODE_MONOCHROME on a terminal without (enough) colours.
  uint8_t video_mode() override;
  void set_input_modes(bool echo, bool newline) override;
  WindowId create_window(int rows, int columns, int top, int left) override;
  void delete_window(WindowId window) override;
  void set_attr(WindowId window, uint8_t attr) override;
  int move(WindowId window, int row, int column) override;
  void put_char(WindowId window, uint8_t c) override;
  void copy_window(WindowId source, WindowId destination) override;
  void refresh(WindowId window) override;
  // Function and cursor keys come back as KEY_EXTENDED + their PC scan code; a key the
  // PC has no scan code for as KEY_EXTENDED alone.
  int read_key() override;
  // Also what the terminal holds that ncurses has not read yet.
  void discard_keys() override;
  void bell() override;

 private:
  bool raw_keys_;
};
