// Screen take-over and the message box, drawn through the curses kit, or written as
// lines on standard error when the run has no screen.
#include "screen/screen.h"

#include "platform/takeover.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr int PROMPT_ROW = 4;           // 5 with a second text line
constexpr int CENTRE_COLUMN = 30;
constexpr int PROGRESS_BAR_COLUMN = 10;
constexpr int PROGRESS_BAR_CELLS = 40;
constexpr uint8_t FULL_BLOCK = 0xDB;
constexpr uint8_t LIGHT_SHADE = 0xB0;

struct Prompt {
  const char* text;
  int column;
  bool beeps;
};

Prompt prompt_of(int type) {
  switch (type) {
    case MSG_CONTINUE: return {"Press enter to continue.", 17, true};
    case MSG_CHOICE: return {"Please enter choice.", 22, true};
    case MSG_CONFIRM: return {"Press 'Y' to continue, 'N' to return.", 12, true};
    default: return {"Please Stand By.", 22, false};
  }
}

// Longest text kept for redrawing the last box under a progress bar; longer texts
// overrun the box anyway.
constexpr size_t KEPT_TEXT = 80;

struct State {
  bool open = false;
  CursesKit* kit = nullptr;  // null: no screen, lines on standard error
  FileSystem* fs = nullptr;
  const char* program = nullptr;
  // The last box, so that a progress bar can be drawn into it.
  bool stand_by_shown = false;
  uint8_t attr = 0;
  char text[KEPT_TEXT + 1] = {};
  char text2[2 * KEPT_TEXT + 1] = {};  // one or two rows, split at a '\n'
  bool has_text2 = false;
  // Without a screen: the quarters of the transfer already told as lines (0 to 4).
  uint8_t quarters_told = 0;
};

State state;

void keep_text(char* kept, const char* text, size_t limit = KEPT_TEXT) {
  size_t length = strlen(text);
  if (length > limit) length = limit;
  memcpy(kept, text, length);
  kept[length] = '\0';
}

// --- Without a screen ------------------------------------------------------------------

// Writes "program: text" and a line end, without the spaces that centre a text in a box
// and with control characters shown as '?', so a log never receives escape sequences.
void write_line(const char* text, size_t length);
void write_line(const char* text) { write_line(text, strlen(text)); }

void write_line(const char* text, size_t length) {
  while (length > 0 && *text == ' ') {
    ++text;
    --length;
  }
  while (length > 0 && text[length - 1] == ' ') --length;
  if (length == 0) return;
  char line[160];
  size_t used = 0;
  if (state.program != nullptr && state.program[0] != '\0') {
    int n = snprintf(line, sizeof line, "%s: ", state.program);
    used = n < 0 ? 0 : static_cast<size_t>(n);
    if (used > sizeof line / 2) used = sizeof line / 2;
  }
  for (size_t i = 0; i < length && used < sizeof line - 2; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    line[used++] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  line[used++] = '\n';
  line[used] = '\0';
  file_write_text(*state.fs, state.fs->standard_error(), line);
}

int read_input_key() {
  unsigned char byte = 0;
  if (state.fs->read(state.fs->standard_input(), &byte, 1) != 1) return KEY_END_OF_INPUT;
  // The Enter of a line of input counts as the Enter key of the keyboard.
  return byte == '\n' ? 13 : byte;
}

// A second text of two rows is one line, the rows joined by a blank: a line
// has the room a box row has not.
void write_lines(const char* text) {
  const char* end = strchr(text, '\n');
  if (end == nullptr) {
    write_line(text, strlen(text));
    return;
  }
  char joined[2 * KEPT_TEXT + 1];
  snprintf(joined, sizeof joined, "%.*s %s", static_cast<int>(end - text), text, end + 1);
  write_line(joined, strlen(joined));
}

// --- With a screen ---------------------------------------------------------------------


void write_at(WindowId window, int row, int column, const char* text) {
  if (state.kit->move(window, row, column)) kit_put_string(*state.kit, window, text);
}

// The room a row of the second text has from `column` to the frame.
size_t row_room(int column) {
  return column < BOX_COLUMNS - 1 ? static_cast<size_t>(BOX_COLUMNS - 1 - column) : 0;
}

// The first row of `text` in `room` columns: its length in `*length`, broken at
// its line end or else at the last blank that lets it fit (or at `room` when
// there is none). Returns where the next row starts, or null after the last.
const char* next_row(const char* text, size_t room, size_t* length) {
  size_t n = 0;
  while (text[n] != '\0' && text[n] != '\n') ++n;
  if (n > room) {
    size_t cut = room;
    while (cut > 0 && text[cut] != ' ') --cut;
    n = cut > 0 ? cut : room;
  }
  *length = n;
  const char* rest = text + n;
  if (*rest == '\n') {
    ++rest;
  } else {
    while (*rest == ' ') ++rest;
    if (*rest == '\0') return nullptr;
  }
  return rest;
}

// The most rows a second text takes; with more at the first text's column it
// starts at the left edge instead.
constexpr int MOST_DETAIL_ROWS = 4;
constexpr int DETAIL_LEFT = 2;

// Rows of the second text from `column`: none without one.
int detail_rows_at(int column) {
  if (!state.has_text2) return 0;
  int rows = 0;
  size_t length = 0;
  for (const char* row = state.text2; row != nullptr; row = next_row(row, row_room(column), &length)) {
    ++rows;
  }
  return rows;
}

// Where the second text's rows start: under the first text, or at the left edge
// when it would take too many rows there.
int detail_column(int column) {
  return detail_rows_at(column) > MOST_DETAIL_ROWS ? DETAIL_LEFT : column;
}

// The second text, wrapped within the frame from `column`, on rows from `row`.
void write_detail(WindowId window, int row, int column) {
  char piece[BOX_COLUMNS];
  size_t length = 0;
  for (const char* text = state.text2; text != nullptr && row < BOX_MESSAGE_ROW + 1 + MOST_DETAIL_ROWS;
       ++row) {
    const char* rest = next_row(text, row_room(column), &length);
    memcpy(piece, text, length);
    piece[length] = '\0';
    write_at(window, row, column, piece);
    text = rest;
  }
}

// Draws the box of the kept texts, with a progress bar filled to `cells` when cells >= 0.
bool draw_message_box(int type, int cells, const char* percent) {
  CursesKit& kit = *state.kit;
  // Integer division of a non-negative length truncates toward zero.
  int column = CENTRE_COLUMN - static_cast<int>(strlen(state.text) / 2);
  const int second_column = detail_column(column);
  int details = detail_rows_at(second_column);
  if (details > MOST_DETAIL_ROWS) details = MOST_DETAIL_ROWS;
  int rows = BOX_ROWS + details;
  WindowId box = kit.create_window(rows, BOX_COLUMNS, BOX_TOP, BOX_LEFT);
  if (box == NO_WINDOW) return false;
  kit.copy_window(SCREEN_IMAGE, SAVE_WINDOW);
  draw_box(box, BORDER_ATTR, 0, 0, rows - 1, 0, BOX_COLUMNS - 1);
  set_window_attr(box, state.attr);
  write_at(box, BOX_MESSAGE_ROW, column, state.text);
  if (details > 0) write_detail(box, BOX_MESSAGE_ROW + 1, second_column);
  if (cells >= 0) {
    // The row between the prompt and the bottom edge is empty in every box.
    if (kit.move(box, rows - 2, PROGRESS_BAR_COLUMN)) {
      for (int i = 0; i < PROGRESS_BAR_CELLS; ++i) kit.put_char(box, i < cells ? FULL_BLOCK : LIGHT_SHADE);
      kit.put_char(box, ' ');
      kit_put_string(kit, box, percent);
    }
  }
  Prompt prompt = prompt_of(type);
  if (prompt.beeps) kit.bell();
  write_at(box, PROMPT_ROW + details, prompt.column, prompt.text);
  kit.refresh(box);
  // After a stop nobody is asked for a key: the program is on its way out. A key
  // typed before the box showed (during a transfer) must not dismiss it unseen.
  if (type == MSG_CONTINUE && takeover_stop_requested() == 0) {
    kit.discard_keys();
    kit.read_key();
  }
  kit.delete_window(box);
  // Only the screen image gets its background back: the box stays on the display until
  // the next refresh, so a stand-by box stays up during the operation it announces.
  kit.copy_window(SAVE_WINDOW, SCREEN_IMAGE);
  return true;
}

}  // namespace

int screen_open(CursesKit* kit, FileSystem& fs, const char* program) {
  state = State{};
  state.fs = &fs;
  state.program = program;
  state.open = true;
  if (kit == nullptr || !kit->initialise()) return 0;
  state.kit = kit;
  kit->set_input_modes(false, true);
  return 1;
}

void screen_close() {
  if (!state.open) return;
  if (state.kit != nullptr) {
    // What was typed during the run is not for the shell that gets the terminal.
    state.kit->discard_keys();
    state.kit->set_input_modes(true, false);
    state.kit->terminate();
  }
  state = State{};
}

int screen_has_display() { return state.open && state.kit != nullptr ? 1 : 0; }

bool message_box(uint8_t attr, const char* text, int type, const char* text2) {
  if (!state.open) return false;
  if (text == nullptr) text = "";
  if (state.kit == nullptr) {
    write_line(text, strlen(text));
    if (text2 != nullptr) write_lines(text2);
    keep_text(state.text, text);
    state.stand_by_shown = !prompt_of(type).beeps;
    state.quarters_told = 0;
    // The caller of these two reads an answer: the question must be in the log.
    if (type == MSG_CHOICE || type == MSG_CONFIRM) {
      write_line(prompt_of(type).text, strlen(prompt_of(type).text));
    }
    return true;
  }
  state.attr = attr;
  keep_text(state.text, text, KEPT_TEXT);
  state.has_text2 = text2 != nullptr;
  keep_text(state.text2, state.has_text2 ? text2 : "", 2 * KEPT_TEXT);
  bool shown = draw_message_box(type, -1, "");
  state.stand_by_shown = shown && !prompt_of(type).beeps;
  return shown;
}

bool message_progress(uint32_t done, uint32_t total) {
  if (!state.open || !state.stand_by_shown || total == 0) return false;
  if (done > total) done = total;
  // Scaled in two steps so that no product exceeds 32 bits for any total.
  uint32_t percent = total > 0x00FFFFFFu ? done / (total / 100u) : done * 100u / total;
  if (percent > 100u) percent = 100u;
  if (state.kit == nullptr) {
    // A log gets a line for each quarter reached, and no more.
    const uint8_t quarters = static_cast<uint8_t>(percent / 25u);
    if (quarters <= state.quarters_told) return false;
    state.quarters_told = quarters;
    char line[KEPT_TEXT + 8];
    snprintf(line, sizeof line, "%s %u%%", state.text, static_cast<unsigned>(quarters * 25u));
    write_line(line);
    return true;
  }
  int cells = static_cast<int>(percent * PROGRESS_BAR_CELLS / 100u);
  char text[8];
  snprintf(text, sizeof text, "%3u%%", static_cast<unsigned>(percent));
  return draw_message_box(MSG_STAND_BY, cells, text);
}

uint8_t set_window_attr(WindowId window, uint8_t attr) {
  if (state.kit == nullptr) return attr;
  if (state.kit->video_mode() == VIDEO_MODE_MONOCHROME && (attr & 0x70) != 0) attr = MONOCHROME_ATTR;
  state.kit->set_attr(window, attr);
  return attr;
}

void draw_box(WindowId window, uint8_t attr, int style, int top, int bottom, int left, int right) {
  if (state.kit == nullptr) return;
  CursesKit& kit = *state.kit;
  bool double_line = style == 1;
  uint8_t top_left = double_line ? 0xC9 : 0xDA;
  uint8_t top_right = double_line ? 0xBB : 0xBF;
  uint8_t bottom_left = double_line ? 0xC8 : 0xC0;
  uint8_t bottom_right = double_line ? 0xBC : 0xD9;
  uint8_t horizontal = double_line ? 0xCD : 0xC4;
  uint8_t vertical = double_line ? 0xBA : 0xB3;

  set_window_attr(window, attr);
  auto edge = [&](int row, uint8_t first, uint8_t last) {
    kit.move(window, row, left);
    kit.put_char(window, first);
    for (int i = 0; i < right - left - 1; ++i) kit.put_char(window, horizontal);
    kit.put_char(window, last);
  };
  edge(top, top_left, top_right);
  for (int row = top + 1; row < bottom; ++row) {
    if (kit.move(window, row, left)) kit.put_char(window, vertical);
  }
  if (right > 0 && right <= 80) {
    for (int row = top + 1; row < bottom; ++row) {
      if (kit.move(window, row, right)) kit.put_char(window, vertical);
    }
  }
  edge(bottom, bottom_left, bottom_right);
  set_window_attr(window, 0);
}

void beep() {
  if (state.kit != nullptr) state.kit->bell();
}

void discard_keys() {
  if (state.open && state.kit != nullptr) state.kit->discard_keys();
}

int read_key() {
  if (!state.open) return KEY_END_OF_INPUT;
  if (state.kit == nullptr) return read_input_key();
  return state.kit->read_key();
}
