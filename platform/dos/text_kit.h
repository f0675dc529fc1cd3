// The curses kit of the DOS programs: text windows over the PC's text-mode video
// memory (B800:0000, B000:0000 for the monochrome display), keys through DOS console
// input, the bell on the speaker port 0x61. All storage is static: the cells of the
// windows and of the display as found are far storage (platform/far_array.h), outside
// the data group, and belong to the program's one kit.
#pragma once

#include <stdint.h>

#include "platform/curses_kit.h"

class TextKit final : public CursesKit {
 public:
  int initialise() override;
  void terminate() override;
  uint8_t video_mode() override { return mode_; }
  void set_input_modes(bool echo, bool newline) override;
  // Windows other than the two full-screen ones share a pool of EXTRA_CELLS cells;
  // a window that does not fit gets NO_WINDOW.
  WindowId create_window(int rows, int columns, int top, int left) override;
  void delete_window(WindowId window) override;
  void set_attr(WindowId window, uint8_t attr) override;
  int move(WindowId window, int row, int column) override;
  void put_char(WindowId window, uint8_t c) override;
  void copy_window(WindowId source, WindowId destination) override;
  void refresh(WindowId window) override;
  int read_key() override;
  void discard_keys() override;
  // 100 cycles of the speaker data bit, timed by a busy count (the pitch follows the
  // processor's speed); bits 0 and 1 of port 0x61 are clear afterwards.
  void bell() override;

  static constexpr int MAX_ROWS = 25;
  static constexpr int MAX_COLUMNS = 80;
  static constexpr int WINDOWS = 6;
  static constexpr int EXTRA_CELLS = 1000;

 private:
  struct Window {
    bool used;
    int16_t rows, columns, top, left, row, column;
    uint8_t attr;
    // Where its rows * columns cells start among the kit's cells: character in the
    // low byte, attribute high.
    uint16_t first;
  };
  Window* get(WindowId id);
  void show_screen_image();
  void set_cursor(int row, int column);

  Window windows_[WINDOWS] = {};
  uint16_t extra_used_ = 0;
  uint16_t video_segment_ = 0xB800;
  uint8_t mode_ = 3;
  int16_t columns_ = 80;
  uint16_t found_cursor_shape_ = 0;
  uint16_t found_cursor_position_ = 0;
  bool echo_ = true;
  bool newline_ = false;
  bool open_ = false;
};
