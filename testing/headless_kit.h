// A curses kit without a terminal for tests: a 25x80 display of cells that records
// every refresh and bell in order, and answers read_key from a script of keys.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/curses_kit.h"

class HeadlessKit : public CursesKit {
 public:
  static constexpr int ROWS = 25;
  static constexpr int COLUMNS = 80;
  struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 7;
    bool operator==(const Cell&) const = default;
  };
  using Display = std::array<std::array<Cell, COLUMNS>, ROWS>;
  struct Cursor {
    int row = 0;
    int column = 0;
    bool operator==(const Cursor&) const = default;
  };

  // --- What a test sets up ---------------------------------------------------------
  uint8_t mode = 3;
  // The size of the display the kit gives (SCREEN_IMAGE), at most ROWS by COLUMNS: a
  // smaller terminal. Cells outside it are left alone.
  int screen_rows = ROWS;
  int screen_columns = COLUMNS;
  bool fail_initialise = false;
  // create_window fails while this is above 0, counting down per call.
  int fail_creates = 0;
  // Keys that read_key hands out; when they run out it answers KEY_END_OF_INPUT and
  // counts the read in keys_wanted_after_end. `typed_ahead` are keys typed before
  // they were asked for: read_key takes them first, discard_keys drops them.
  std::deque<int> keys;
  std::deque<int> typed_ahead;

  // --- What a test reads -----------------------------------------------------------
  Display display{};
  Cursor cursor;
  // The display and cursor after each refresh, in order.
  std::vector<Display> refreshes;
  std::vector<Cursor> refresh_cursors;
  // "initialise", "terminate", "bell", "refresh", "key", "discard" in the order they
  // happened.
  std::vector<std::string> events;
  bool echo = true;
  bool newline = false;
  int keys_wanted_after_end = 0;

  HeadlessKit() = default;
  virtual ~HeadlessKit() = default;

  // Fills the display with a pattern that differs in every cell near the box, as a
  // user's screen would, so that a stray write or a lost background shows.
  void fill_display_with_pattern() {
    for (int r = 0; r < ROWS; ++r) {
      for (int c = 0; c < COLUMNS; ++c) {
        display[r][c] = Cell{static_cast<uint8_t>('a' + (r * 7 + c) % 26),
                             static_cast<uint8_t>(1 + (r + c) % 6)};
      }
    }
    cursor = Cursor{23, 5};
  }

  // The characters of display row r, columns [from, to).
  std::string text(int r, int from = 0, int to = COLUMNS) const { return text_of(display, r, from, to); }
  static std::string text_of(const Display& d, int r, int from = 0, int to = COLUMNS) {
    std::string s;
    for (int c = from; c < to; ++c) s += static_cast<char>(d[r][c].ch);
    return s;
  }
  int live_windows() const { return static_cast<int>(windows_.size()); }

  // --- The kit -----------------------------------------------------------------
  int initialise() override {
    if (fail_initialise) return 0;
    events.push_back("initialise");
    found_ = display;
    found_cursor_ = cursor;
    windows_.clear();
    Window image = blank(screen_rows, screen_columns, 0, 0);
    for (int r = 0; r < screen_rows; ++r) {
      for (int c = 0; c < screen_columns; ++c) image.cells[r * screen_columns + c] = display[r][c];
    }
    windows_[SCREEN_IMAGE] = image;
    windows_[SAVE_WINDOW] = blank(screen_rows, screen_columns, 0, 0);
    next_id_ = SAVE_WINDOW + 1;
    return 1;
  }
  void terminate() override {
    events.push_back("terminate");
    display = found_;
    cursor = found_cursor_;
    windows_.clear();
  }
  uint8_t video_mode() override { return mode; }
  void set_input_modes(bool echo_on, bool newline_on) override {
    echo = echo_on;
    newline = newline_on;
  }
  WindowId create_window(int rows, int columns, int top, int left) override {
    if (fail_creates > 0) {
      --fail_creates;
      return NO_WINDOW;
    }
    WindowId id = next_id_++;
    windows_[id] = blank(rows, columns, top, left);
    return id;
  }
  void delete_window(WindowId window) override {
    if (window > SAVE_WINDOW) windows_.erase(window);
  }
  void set_attr(WindowId window, uint8_t attr) override { at(window).attr = attr; }
  int move(WindowId window, int row, int column) override {
    Window& w = at(window);
    if (row < 0 || column < 0 || row >= w.rows || column >= w.columns) return 0;
    w.row = row;
    w.column = column;
    return 1;
  }
  void put_char(WindowId window, uint8_t c) override {
    Window& w = at(window);
    w.cells[w.row * w.columns + w.column] = Cell{c, w.attr};
    if (w.column + 1 < w.columns) {
      ++w.column;
    } else if (w.row + 1 < w.rows) {
      ++w.row;
      w.column = 0;
    }
  }
  void copy_window(WindowId source, WindowId destination) override {
    const Window& from = at(source);
    Window& to = at(destination);
    for (int r = 0; r < from.rows; ++r) {
      for (int c = 0; c < from.columns; ++c) {
        int tr = from.top + r - to.top;
        int tc = from.left + c - to.left;
        if (tr < 0 || tc < 0 || tr >= to.rows || tc >= to.columns) continue;
        to.cells[tr * to.columns + tc] = from.cells[r * from.columns + c];
      }
    }
  }
  void refresh(WindowId window) override {
    events.push_back("refresh");
    if (window != SCREEN_IMAGE) copy_window(window, SCREEN_IMAGE);
    const Window& image = at(SCREEN_IMAGE);
    for (int r = 0; r < image.rows; ++r) {
      for (int c = 0; c < image.columns; ++c) display[r][c] = image.cells[r * image.columns + c];
    }
    const Window& w = at(window);
    cursor = Cursor{w.top + w.row, w.left + w.column};
    refreshes.push_back(display);
    refresh_cursors.push_back(cursor);
  }
  int read_key() override {
    events.push_back("key");
    if (!typed_ahead.empty()) {
      int key = typed_ahead.front();
      typed_ahead.pop_front();
      return key;
    }
    if (keys.empty()) {
      ++keys_wanted_after_end;
      return KEY_END_OF_INPUT;
    }
    int key = keys.front();
    keys.pop_front();
    return key;
  }
  void discard_keys() override {
    events.push_back("discard");
    typed_ahead.clear();
  }
  void bell() override { events.push_back("bell"); }

 private:
  struct Window {
    int rows = 0, columns = 0, top = 0, left = 0;
    int row = 0, column = 0;
    uint8_t attr = 7;
    std::vector<Cell> cells;
  };
  static Window blank(int rows, int columns, int top, int left) {
    Window w;
    w.rows = rows;
    w.columns = columns;
    w.top = top;
    w.left = left;
    w.cells.assign(static_cast<size_t>(rows * columns), Cell{});
    return w;
  }
  Window& at(WindowId id) { return windows_.at(id); }
  const Window& at(WindowId id) const { return windows_.at(id); }

  std::map<WindowId, Window> windows_;
  WindowId next_id_ = SAVE_WINDOW + 1;
  Display found_{};
  Cursor found_cursor_;
};
