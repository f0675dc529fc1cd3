// ncurses implementation of the curses kit. The screen image is stdscr; every refresh
// copies a window into it and shows it, so stdscr always holds what the display shows.
#include "platform/posix/ncurses_kit.h"

// The kit names its operations as curses does (move, refresh): keep curses from
// defining them as macros.
#define NCURSES_NOMACROS
#include <curses.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/posix_takeover.h"
#include "platform/takeover.h"

namespace {

constexpr int MAX_WINDOWS = 8;
constexpr int BOX_ROWS_NEEDED = 18;
constexpr int BOX_COLUMNS_NEEDED = 71;

SCREEN* terminal = nullptr;
WINDOW* windows[MAX_WINDOWS];
// A pad to read keys from: reading from a window would first refresh it.
WINDOW* input = nullptr;
bool monochrome = true;
bool sixteen_colours = false;

// What the emergency restore writes and sets, prepared at initialise so that the signal
// handler only calls write and tcsetattr.
char restore_text[256];
int restore_length = 0;
struct termios found_modes;
bool have_found_modes = false;

void add_capability(const char* name) {
  const char* text = tigetstr(name);
  // tigetstr answers -1 cast to a pointer for a name that is not a string capability.
  if (text == nullptr || text == reinterpret_cast<char*>(-1)) return;
  for (const char* p = text; *p != '\0'; ++p) {
    // Padding ("$<5>") is for slow terminals and not for the terminal to see.
    if (p[0] == '$' && p[1] == '<') {
      while (*p != '\0' && *p != '>') ++p;
      if (*p == '\0') break;
      continue;
    }
    if (restore_length < static_cast<int>(sizeof restore_text)) restore_text[restore_length++] = *p;
  }
}

void emergency_restore() {
  ssize_t ignored = write(STDOUT_FILENO, restore_text, static_cast<size_t>(restore_length));
  (void)ignored;
  // Keys typed during the run are not for the shell.
  tcflush(STDIN_FILENO, TCIFLUSH);
  if (have_found_modes) tcsetattr(STDIN_FILENO, TCSANOW, &found_modes);
}

WINDOW* window_of(WindowId id) {
  if (id < 0 || id >= MAX_WINDOWS) return nullptr;
  return windows[id];
}

// PC colour numbers (blue = 1, red = 4) to curses colour numbers (red = 1, blue = 4).
constexpr short CURSES_COLOUR[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Pair numbers are chosen so that light grey on black (attribute 7) is pair 0, which
// curses keeps fixed as white on black.
int pair_of(int foreground, int background) {
  return sixteen_colours ? background * 16 + (foreground ^ 7) : background * 8 + ((foreground & 7) ^ 7);
}

void make_pairs() {
  int foregrounds = sixteen_colours ? 16 : 8;
  for (int background = 0; background < 8; ++background) {
    for (int foreground = 0; foreground < foregrounds; ++foreground) {
      int pair = pair_of(foreground, background);
      if (pair == 0) continue;
      short fg = static_cast<short>(CURSES_COLOUR[foreground & 7] + (foreground & 8));
      init_pair(static_cast<short>(pair), fg, CURSES_COLOUR[background]);
    }
  }
}

attr_t curses_attr(uint8_t attr) {
  attr_t result = A_NORMAL;
  if (attr & 0x80) result |= A_BLINK;
  if (monochrome) {
    // The monochrome display knows normal, intense and reverse video.
    if (attr & 0x70) result |= A_REVERSE;
    if (attr & 0x08) result |= A_BOLD;
    return result;
  }
  int foreground = attr & 0x0F;
  int background = (attr >> 4) & 0x07;
  if (!sixteen_colours && (foreground & 8)) result |= A_BOLD;
  return result | COLOR_PAIR(pair_of(foreground, background));
}

// Code page 437 to what the terminal can show in one cell.
chtype curses_char(uint8_t c) {
  switch (c) {
    case 0xDA: case 0xC9: return ACS_ULCORNER;
    case 0xBF: case 0xBB: return ACS_URCORNER;
    case 0xC0: case 0xC8: return ACS_LLCORNER;
    case 0xD9: case 0xBC: return ACS_LRCORNER;
    case 0xC4: case 0xCD: return ACS_HLINE;
    case 0xB3: case 0xBA: return ACS_VLINE;
    case 0xDB: return ACS_BLOCK;
    case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
    default: break;
  }
  // Control characters would move the cursor in curses, other bytes above 0x7E have no
  // one-cell form in every terminal.
  if (c < 0x20 || c > 0x7E) return '?';
  return c;
}

// PC scan codes of the keys a PC keyboard delivers as zero plus scan code.
int scan_code(int key) {
  if (key >= KEY_F(1) && key <= KEY_F(10)) return 0x3B + (key - KEY_F(1));
  switch (key) {
    case KEY_F(11): return 0x85;
    case KEY_F(12): return 0x86;
    case KEY_BTAB: return 0x0F;
    case KEY_HOME: return 0x47;
    case KEY_UP: return 0x48;
    case KEY_PPAGE: return 0x49;
    case KEY_LEFT: return 0x4B;
    case KEY_RIGHT: return 0x4D;
    case KEY_END: return 0x4F;
    case KEY_DOWN: return 0x50;
    case KEY_NPAGE: return 0x51;
    case KEY_IC: return 0x52;
    case KEY_DC: return 0x53;
    default: return 0;
  }
}

}  // namespace

int NcursesKit::initialise() {
  if (terminal != nullptr) return 0;
  // Installed before ncurses starts, so ncurses leaves SIGINT and SIGTERM to us.
  takeover_install_signal_handlers();
  have_found_modes = tcgetattr(STDIN_FILENO, &found_modes) == 0;
  terminal = newterm(nullptr, stdout, stdin);
  if (terminal == nullptr) return 0;
  set_term(terminal);
  // A terminal that cannot place the cursor (a dumb terminal, an editor's shell
  // buffer), or is too small for the box, is used as no terminal at all.
  const char* cursor_address = tigetstr("cup");
  bool can_place = cursor_address != nullptr && cursor_address != reinterpret_cast<char*>(-1);
  if (!can_place || LINES < BOX_ROWS_NEEDED || COLS < BOX_COLUMNS_NEEDED) {
    endwin();
    delscreen(terminal);
    terminal = nullptr;
    return 0;
  }
  restore_length = 0;
  add_capability("sgr0");
  add_capability("cnorm");
  add_capability("rmkx");
  add_capability("rmcup");
  takeover_register(emergency_restore);

  if (raw_keys_) raw(); else cbreak();
  noecho();
  nonl();
  set_escdelay(100);
  // COLORS and COLOR_PAIRS are known only once colours are started.
  if (has_colors()) start_color();
  monochrome = !has_colors() || COLORS < 8 || COLOR_PAIRS < 64;
  sixteen_colours = !monochrome && COLORS >= 16 && COLOR_PAIRS >= 128;
  if (!monochrome) make_pairs();
  for (WINDOW*& w : windows) w = nullptr;
  windows[SCREEN_IMAGE] = stdscr;
  windows[SAVE_WINDOW] = newwin(LINES, COLS, 0, 0);
  input = newpad(1, 1);
  if (input != nullptr) keypad(input, TRUE);
  wattrset(stdscr, curses_attr(7));
  werase(stdscr);
  wrefresh(stdscr);
  return 1;
}

void NcursesKit::terminate() {
  if (terminal == nullptr) return;
  for (int i = SAVE_WINDOW; i < MAX_WINDOWS; ++i) {
    if (windows[i] != nullptr) delwin(windows[i]);
    windows[i] = nullptr;
  }
  windows[SCREEN_IMAGE] = nullptr;
  if (input != nullptr) delwin(input);
  input = nullptr;
  endwin();
  delscreen(terminal);
  terminal = nullptr;
  if (have_found_modes) tcsetattr(STDIN_FILENO, TCSANOW, &found_modes);
  takeover_release(emergency_restore);
}

uint8_t NcursesKit::video_mode() { return monochrome ? VIDEO_MODE_MONOCHROME : 3; }

void NcursesKit::set_input_modes(bool echo_on, bool newline) {
  if (terminal == nullptr) return;
  if (echo_on) echo(); else noecho();
  if (newline) nonl(); else nl();
}

WindowId NcursesKit::create_window(int rows, int columns, int top, int left) {
  if (terminal == nullptr) return NO_WINDOW;
  for (int i = SAVE_WINDOW + 1; i < MAX_WINDOWS; ++i) {
    if (windows[i] != nullptr) continue;
    WINDOW* w = newwin(rows, columns, top, left);
    if (w == nullptr) return NO_WINDOW;
    wattrset(w, curses_attr(7));
    werase(w);
    windows[i] = w;
    return static_cast<WindowId>(i);
  }
  return NO_WINDOW;
}

void NcursesKit::delete_window(WindowId window) {
  if (window <= SAVE_WINDOW) return;
  WINDOW* w = window_of(window);
  if (w == nullptr) return;
  delwin(w);
  windows[window] = nullptr;
}

void NcursesKit::set_attr(WindowId window, uint8_t attr) {
  if (WINDOW* w = window_of(window)) wattrset(w, curses_attr(attr));
}

int NcursesKit::move(WindowId window, int row, int column) {
  WINDOW* w = window_of(window);
  if (w == nullptr || row < 0 || column < 0 || row >= getmaxy(w) || column >= getmaxx(w)) return 0;
  return wmove(w, row, column) == OK ? 1 : 0;
}

void NcursesKit::put_char(WindowId window, uint8_t c) {
  WINDOW* w = window_of(window);
  if (w == nullptr) return;
  int row = getcury(w);
  int column = getcurx(w);
  bool last_cell = row == getmaxy(w) - 1 && column == getmaxx(w) - 1;
  waddch(w, curses_char(c));
  // Without scrolling curses may leave the cursor anywhere after the last cell.
  if (last_cell) wmove(w, row, column);
}

void NcursesKit::copy_window(WindowId source, WindowId destination) {
  WINDOW* from = window_of(source);
  WINDOW* to = window_of(destination);
  if (from == nullptr || to == nullptr) return;
  overwrite(from, to);
}

void NcursesKit::refresh(WindowId window) {
  WINDOW* w = window_of(window);
  if (w == nullptr) return;
  if (w != stdscr) {
    overwrite(w, stdscr);
    wmove(stdscr, getbegy(w) + getcury(w), getbegx(w) + getcurx(w));
  }
  wrefresh(stdscr);
}

int NcursesKit::read_key() {
  if (input == nullptr) return KEY_END_OF_INPUT;
  for (;;) {
    int key = wgetch(input);
    if (key == ERR) return KEY_END_OF_INPUT;
    // A changed window size is no keystroke.
    if (key == KEY_RESIZE) continue;
    if (key == KEY_ENTER || key == '\n') return 13;
    if (key == KEY_BACKSPACE) return 8;
    if (key < KEY_MIN) return key & 0xFF;
    return KEY_EXTENDED + scan_code(key);
  }
}

void NcursesKit::discard_keys() {
  if (terminal != nullptr) flushinp();
}

void NcursesKit::bell() {
  if (terminal != nullptr) beep();
}
