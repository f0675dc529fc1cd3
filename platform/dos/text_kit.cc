// Text windows over the video memory of the PC's text modes.
#include "platform/dos/text_kit.h"

#include "platform/dos/dos.h"
#include "platform/far_array.h"
#include "platform/pc.h"

namespace {

constexpr uint16_t BLANK = 0x0720;  // a space in attribute 7
constexpr uint16_t SPEAKER_PORT = 0x61;
constexpr int BELL_CYCLES = 100;
constexpr int BELL_COUNT = 50;

// The kit's cells: the screen image, the save window, the display as found, then the
// pool of the other windows.
constexpr uint16_t SCREEN_CELLS = TextKit::MAX_ROWS * TextKit::MAX_COLUMNS;
constexpr uint16_t SCREEN_FIRST = 0;
constexpr uint16_t SAVE_FIRST = SCREEN_CELLS;
constexpr uint16_t FOUND_FIRST = 2 * SCREEN_CELLS;
constexpr uint16_t EXTRA_FIRST = 3 * SCREEN_CELLS;
FAR_STORAGE FarArray<uint16_t, EXTRA_FIRST + TextKit::EXTRA_CELLS> cells;

uint16_t at(uint16_t first, int i) { return static_cast<uint16_t>(first + i); }

}  // namespace

TextKit::Window* TextKit::get(WindowId id) {
  if (!open_ || id < 0 || id >= WINDOWS || !windows_[id].used) return nullptr;
  return &windows_[id];
}

void TextKit::set_cursor(int row, int column) {
  DosRegisters r = {};
  r.ax = 0x0200;
  r.bx = 0;  // page 0
  r.dx = static_cast<uint16_t>((row << 8) | (column & 0xFF));
  bios_video(r);
}

int TextKit::initialise() {
  DosRegisters r = {};
  r.ax = 0x0F00;
  bios_video(r);
  uint8_t mode = static_cast<uint8_t>(r.ax & 0x7F);
  if (mode >= 4 && mode <= 6) {
    r = {};
    r.ax = 0x0003;
    bios_video(r);
    mode = 3;
  }
  // Any mode but the colour text modes 0-3 is used as the 80-column monochrome screen.
  if (mode > 3) mode = VIDEO_MODE_MONOCHROME;
  mode_ = mode;
  columns_ = mode <= 1 ? 40 : 80;
  video_segment_ = mode == VIDEO_MODE_MONOCHROME ? 0xB000 : 0xB800;
  r = {};
  r.ax = 0x0500;  // display page 0
  bios_video(r);
  r = {};
  r.ax = 0x0300;
  r.bx = 0;
  bios_video(r);
  found_cursor_shape_ = r.cx;
  found_cursor_position_ = r.dx;

  for (int i = 0; i < WINDOWS; ++i) windows_[i] = {};
  extra_used_ = 0;
  for (int i = 0; i < MAX_ROWS * columns_; ++i) {
    uint16_t found = far_read16(video_segment_, static_cast<uint16_t>(i * 2));
    cells.set(at(FOUND_FIRST, i), found);
    cells.set(at(SCREEN_FIRST, i), found);
    cells.set(at(SAVE_FIRST, i), BLANK);
  }
  windows_[SCREEN_IMAGE] = {true, MAX_ROWS, columns_, 0, 0, 0, 0, 7, SCREEN_FIRST};
  windows_[SAVE_WINDOW] = {true, MAX_ROWS, columns_, 0, 0, 0, 0, 7, SAVE_FIRST};
  open_ = true;
  return 1;
}

void TextKit::terminate() {
  if (!open_) return;
  for (int i = 0; i < MAX_ROWS * columns_; ++i) {
    cells.set(at(SCREEN_FIRST, i), cells.get(at(FOUND_FIRST, i)));
  }
  show_screen_image();
  DosRegisters r = {};
  r.ax = 0x0100;
  r.cx = found_cursor_shape_;
  bios_video(r);
  set_cursor(found_cursor_position_ >> 8, found_cursor_position_ & 0xFF);
  for (int i = 0; i < WINDOWS; ++i) windows_[i] = {};
  extra_used_ = 0;
  open_ = false;
}

void TextKit::set_input_modes(bool echo, bool newline) {
  // Keys are always read without echo and Enter comes as 13; the flags are kept.
  echo_ = echo;
  newline_ = newline;
}

WindowId TextKit::create_window(int rows, int columns, int top, int left) {
  if (!open_ || rows <= 0 || columns <= 0 || rows > MAX_ROWS || columns > MAX_COLUMNS) {
    return NO_WINDOW;
  }
  int count = rows * columns;
  if (extra_used_ + count > EXTRA_CELLS) return NO_WINDOW;
  for (int id = SAVE_WINDOW + 1; id < WINDOWS; ++id) {
    Window& w = windows_[id];
    if (w.used) continue;
    w = {true,
         static_cast<int16_t>(rows),
         static_cast<int16_t>(columns),
         static_cast<int16_t>(top),
         static_cast<int16_t>(left),
         0,
         0,
         7,
         at(EXTRA_FIRST, extra_used_)};
    extra_used_ = static_cast<uint16_t>(extra_used_ + count);
    for (int i = 0; i < count; ++i) cells.set(at(w.first, i), BLANK);
    return id;
  }
  return NO_WINDOW;
}

void TextKit::delete_window(WindowId window) {
  Window* w = get(window);
  if (w == nullptr || window <= SAVE_WINDOW) return;
  w->used = false;
  // The pool is given back from its end: windows come and go last in, first out.
  uint16_t end = 0;
  for (int id = SAVE_WINDOW + 1; id < WINDOWS; ++id) {
    const Window& other = windows_[id];
    if (!other.used) continue;
    int other_end = other.first - EXTRA_FIRST + other.rows * other.columns;
    if (other_end > end) end = static_cast<uint16_t>(other_end);
  }
  extra_used_ = end;
}

void TextKit::set_attr(WindowId window, uint8_t attr) {
  Window* w = get(window);
  if (w != nullptr) w->attr = attr;
}

int TextKit::move(WindowId window, int row, int column) {
  Window* w = get(window);
  if (w == nullptr || row < 0 || column < 0 || row >= w->rows || column >= w->columns) return 0;
  w->row = static_cast<int16_t>(row);
  w->column = static_cast<int16_t>(column);
  return 1;
}

void TextKit::put_char(WindowId window, uint8_t c) {
  Window* w = get(window);
  if (w == nullptr) return;
  cells.set(at(w->first, w->row * w->columns + w->column),
            static_cast<uint16_t>((w->attr << 8) | c));
  if (w->column + 1 < w->columns) {
    ++w->column;
  } else if (w->row + 1 < w->rows) {
    w->column = 0;
    ++w->row;
  }
}

void TextKit::copy_window(WindowId source, WindowId destination) {
  Window* s = get(source);
  Window* d = get(destination);
  if (s == nullptr || d == nullptr) return;
  int top = s->top > d->top ? s->top : d->top;
  int left = s->left > d->left ? s->left : d->left;
  int bottom = s->top + s->rows < d->top + d->rows ? s->top + s->rows : d->top + d->rows;
  int right = s->left + s->columns < d->left + d->columns ? s->left + s->columns
                                                          : d->left + d->columns;
  for (int row = top; row < bottom; ++row) {
    for (int column = left; column < right; ++column) {
      cells.set(at(d->first, (row - d->top) * d->columns + (column - d->left)),
                cells.get(at(s->first, (row - s->top) * s->columns + (column - s->left))));
    }
  }
}

void TextKit::show_screen_image() {
  for (int i = 0; i < MAX_ROWS * columns_; ++i) {
    far_write16(video_segment_, static_cast<uint16_t>(i * 2), cells.get(at(SCREEN_FIRST, i)));
  }
}

void TextKit::refresh(WindowId window) {
  Window* w = get(window);
  if (w == nullptr) return;
  if (window != SCREEN_IMAGE) copy_window(window, SCREEN_IMAGE);
  show_screen_image();
  int row = w->top + w->row;
  int column = w->left + w->column;
  if (row >= 0 && row < MAX_ROWS && column >= 0 && column < columns_) set_cursor(row, column);
}

int TextKit::read_key() {
  // Function 07h: console input without echo and without the Ctrl-C check.
  DosRegisters r = {};
  r.ax = 0x0700;
  dos_call(r);
  uint8_t c = static_cast<uint8_t>(r.ax & 0xFF);
  if (c != 0) return c;
  r = {};
  r.ax = 0x0700;
  dos_call(r);
  return KEY_EXTENDED + (r.ax & 0xFF);
}

void TextKit::discard_keys() {
  // Only keys typed at the console are type-ahead: keys read from a redirected
  // standard input are the input itself, and DOS's flush on a file handle does
  // not come back (seen in DOSBox with the keys of a file at their end).
  DosRegisters r = {};
  r.ax = 0x4400;  // device information of handle 0
  r.bx = 0;
  dos_call(r);
  // Bit 7: a device, not a file; bit 0: the console input device.
  if (r.carry || (r.dx & 0x80) == 0 || (r.dx & 0x01) == 0) return;
  // Function 0Ch with no input function after it: the type-ahead buffer emptied.
  r = {};
  r.ax = 0x0C00;
  dos_call(r);
}

void TextKit::bell() {
  uint8_t found = pc_in(SPEAKER_PORT);
  uint8_t on = static_cast<uint8_t>((found & ~0x01) | 0x02);
  uint8_t off = static_cast<uint8_t>(on & ~0x02);
  for (int cycle = 0; cycle < BELL_CYCLES; ++cycle) {
    pc_out(SPEAKER_PORT, on);
    for (int i = 0; i <= BELL_COUNT; ++i) asm volatile("");
    pc_out(SPEAKER_PORT, off);
    for (int i = 0; i <= BELL_COUNT; ++i) asm volatile("");
  }
}
