// The personality editor on the screen: drawing, keys, questions and the save.
#include "edit/editor_screen.h"

#include <stdio.h>
#include <string.h>

#include "personality/personality.h"
#include "screen/screen.h"

namespace {

// The room the display gives, measured at each drawing: at least 24 rows of 80 columns.
// The status takes the two rows above the key line at the bottom; below 25 rows the
// blank row under the tabs goes.
int room_rows = EDITOR_MIN_ROWS + 1;
int room_columns = EDITOR_MIN_COLUMNS;

int body_top() { return room_rows > EDITOR_MIN_ROWS ? 4 : 3; }
int tabs_row() { return body_top() - 2; }
int status_row() { return room_rows - 2; }
int help_row() { return room_rows - 1; }

// The largest count n up to `most` for which the cell at n - 1 (a row, or a column of
// row 0) lies on window w.
int measure(CursesKit& kit, WindowId w, bool rows, int most) {
  int low = 0, high = most;  // cell low - 1 is there (or low is 0); cell high is not
  while (high - low > 1) {
    int mid = (low + high) / 2;
    if (kit.move(w, rows ? mid - 1 : 0, rows ? 0 : mid - 1))
      low = mid;
    else
      high = mid;
  }
  if (kit.move(w, rows ? high - 1 : 0, rows ? 0 : high - 1)) low = high;
  return low;
}

void measure_room(CursesKit& kit, WindowId w) {
  room_rows = measure(kit, w, true, EDITOR_MOST_ROWS);
  room_columns = measure(kit, w, false, EDITOR_MOST_COLUMNS);
}

// The channel table's columns on the screen: where each cell starts and how wide it
// is, the last of its cells being the mark of a refused value.
struct ColumnPlace {
  int x, width;
  const char* head1;
  const char* head2;
};
constexpr ColumnPlace CHANNEL_PLACES[CHANNEL_COLUMNS] = {
    {7, 11, "Tx", "Freq"},    {19, 11, "Rx", "Freq"}, {31, 8, "Tx", "Squelch"},
    {40, 8, "Rx", "Squelch"}, {49, 4, "Tx", "STE"},   {55, 4, "Rx", "STE"},
    {61, 4, "", "CCT"}};
int channel_first_row() { return body_top() + 2; }

int option_first_row() { return body_top() + 1; }
constexpr int OPTION_VALUE_X = 30;
constexpr int OPTION_VALUE_WIDTH = 25;
constexpr const char* OPTION_LABELS[OPTION_ROWS] = {"Band", "Channel count",
                                                    "Carrier control timer", "Flash display lights",
                                                    "Flash channel lights"};
int text_first_row() { return body_top() + 1; }
constexpr int TEXT_VALUE_X = 13;
constexpr int TEXT_VALUE_WIDTH = FIELD_SIZE + 2;

// Question and error boxes: the message box's place, width and prompts.
constexpr int ASK_TOP = 8;
constexpr int ASK_LEFT = 10;
constexpr int ASK_COLUMNS = 61;
constexpr int ASK_TEXT_X = 2;
constexpr int ASK_TEXT_WIDTH = 57;
constexpr int ASK_LINES = 8;
constexpr int LINE_SIZE = 64;

// The list box.
constexpr int LIST_TOP = 3;
constexpr int LIST_COLUMNS = 33;
constexpr int LIST_VISIBLE = 13;  // at least; a taller display shows more

uint16_t list_top = 0;

// Writes at most `length` characters of text, then blanks to `width`.
void put_part(CursesKit& kit, WindowId w, int row, int x, uint8_t attr, const char* text,
              int length, int width) {
  if (kit.move(w, row, x) == 0) return;
  set_window_attr(w, attr);
  int n = 0;
  for (; text[n] != '\0' && n < length && n < width && x + n < room_columns; ++n) {
    kit.put_char(w, static_cast<uint8_t>(text[n]));
  }
  for (; n < width && x + n < room_columns; ++n) kit.put_char(w, ' ');
}

void put_text(CursesKit& kit, WindowId w, int row, int x, uint8_t attr, const char* text,
              int width) {
  put_part(kit, w, row, x, attr, text, width, width);
}

void clear_rows(CursesKit& kit, WindowId w, int from, int to) {
  for (int r = from; r < to; ++r) put_text(kit, w, r, 0, CELL_ATTR, "", room_columns);
}

// Where text of more than `width` characters breaks: at the last blank that leaves at
// most `width` characters before it (at `width` when there is none).
int break_at(const char* text, int width) {
  int length = static_cast<int>(strlen(text));
  if (length <= width) return length;
  int cut = width;
  while (cut > 0 && text[cut] != ' ') --cut;
  return cut == 0 ? width : cut;
}

// Draws one cell; its text is cut to width - 1, the last place holds the mark.
void draw_cell(const EditorModel& m, CursesKit& kit, WindowId w, EditorScreen s, uint8_t row,
               uint8_t column, int y, int x, int width) {
  char text[CELL_TEXT_SIZE];
  m.cell_text(s, row, column, text, sizeof text);
  bool at_cursor = m.screen() == s && m.row() == row && m.column() == column;
  bool bad = m.cell_bad(s, row, column);
  uint8_t attr = at_cursor ? (bad ? TITLE_ATTR : CURSOR_ATTR) : (bad ? BAD_ATTR : CELL_ATTR);
  put_text(kit, w, y, x, attr, text, width - 1);
  put_text(kit, w, y, x + width - 1, BAD_ATTR, bad ? "!" : " ", 1);
}

// Where the current cell lies on the screen, and how wide its field is.
void cell_place(const EditorModel& m, int* y, int* x, int* field_width) {
  switch (m.screen()) {
    case EditorScreen::options:
      *y = option_first_row() + m.row();
      *x = OPTION_VALUE_X;
      *field_width = OPTION_VALUE_WIDTH;
      return;
    case EditorScreen::text:
      // To the right edge: a line typed too long stays in sight until it is shortened.
      *y = text_first_row() + m.row();
      *x = TEXT_VALUE_X;
      *field_width = room_columns - 1 - TEXT_VALUE_X;
      return;
    default:
      // The cell and its mark's place, never the next cell.
      *y = channel_first_row() + m.row();
      *x = CHANNEL_PLACES[m.column()].x;
      *field_width = CHANNEL_PLACES[m.column()].width;
      return;
  }
}

void draw_title(const EditorModel& m, CursesKit& kit, WindowId w, const char* name) {
  // The name whole when it fits before "[changed]", else its end after "...".
  int room = room_columns - 20;
  int length = static_cast<int>(strlen(name));
  put_text(kit, w, 0, 0, TITLE_ATTR, " pered  ", 8);
  if (length <= room) {
    put_text(kit, w, 0, 8, TITLE_ATTR, name, room_columns - 8);
  } else {
    put_text(kit, w, 0, 8, TITLE_ATTR, "...", 3);
    put_text(kit, w, 0, 11, TITLE_ATTR, name + length - (room - 3), room_columns - 11);
  }
  if (m.modified()) put_text(kit, w, 0, room_columns - 11, TITLE_ATTR, "[changed]", 10);

  static const char* const TABS[EDITOR_SCREENS] = {" Options ", " Radio text ", " Channels "};
  for (int r = 1; r < body_top(); ++r) put_text(kit, w, r, 0, CELL_ATTR, "", room_columns);
  int x = 2;
  for (uint8_t i = 0; i < EDITOR_SCREENS; ++i) {
    bool current = static_cast<uint8_t>(m.screen()) == i;
    int width = static_cast<int>(strlen(TABS[i]));
    put_text(kit, w, tabs_row(), x, current ? CURSOR_ATTR : LABEL_ATTR, TABS[i], width);
    x += width + 1;
  }
  char kind[CELL_TEXT_SIZE * 2 + 4];
  char band[CELL_TEXT_SIZE], count[CELL_TEXT_SIZE];
  m.cell_text(EditorScreen::options, OPTION_BAND, 0, band, sizeof band);
  m.cell_text(EditorScreen::options, OPTION_CHANNEL_COUNT, 0, count, sizeof count);
  int n = snprintf(kind, sizeof kind, "%s, %s", band, count);
  // At column 46, or further left for a longer text (an unknown code's).
  int kind_x = room_columns - 1 - n < 46 ? room_columns - 1 - n : 46;
  if (kind_x < x) kind_x = x;
  put_text(kit, w, tabs_row(), kind_x, CELL_ATTR, kind, room_columns - kind_x);
}

void draw_options(const EditorModel& m, CursesKit& kit, WindowId w) {
  for (uint8_t r = 0; r < OPTION_ROWS; ++r) {
    put_text(kit, w, option_first_row() + r, 4, LABEL_ATTR, OPTION_LABELS[r], OPTION_VALUE_X - 4);
    draw_cell(m, kit, w, EditorScreen::options, r, 0, option_first_row() + r, OPTION_VALUE_X,
              OPTION_VALUE_WIDTH);
  }
  const Personality& p = m.personality();
  char line[LINE_SIZE + 16];
  if (p.last_programmed()[0] != 0) {
    char date[LAST_PROGRAMMED_SIZE + 1] = {};
    char software[RADIO_SOFTWARE_SIZE + 1] = {};
    for (int i = 0; i < LAST_PROGRAMMED_SIZE && p.last_programmed()[i] != 0; ++i) {
      uint8_t c = p.last_programmed()[i];
      date[i] = c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?';
    }
    for (int i = 0; i < RADIO_SOFTWARE_SIZE && p.radio_software()[i] != 0; ++i) {
      uint8_t c = p.radio_software()[i];
      software[i] = c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?';
    }
    snprintf(line, sizeof line, "Last used: %s, radio software %s", date, software);
  } else {
    snprintf(line, sizeof line, "Not used to program a radio yet.");
  }
  put_text(kit, w, option_first_row() + OPTION_ROWS + 2, 4, CELL_ATTR, line, 70);
}

void draw_text(const EditorModel& m, CursesKit& kit, WindowId w) {
  for (uint8_t r = 0; r < RADIO_TEXT_LINES; ++r) {
    char label[16];
    snprintf(label, sizeof label, "Line %u", r + 1u);
    put_text(kit, w, text_first_row() + r, 4, LABEL_ATTR, label, TEXT_VALUE_X - 4);
    draw_cell(m, kit, w, EditorScreen::text, r, 0, text_first_row() + r, TEXT_VALUE_X,
              TEXT_VALUE_WIDTH);
  }
  const Personality& p = m.personality();
  bool later = false;
  for (uint8_t r = 1; r < RADIO_TEXT_LINES; ++r) later = later || p.radio_text(r)[0] != 0;
  if (p.radio_text(0)[0] == 0 && later) {
    put_text(kit, w, text_first_row() + RADIO_TEXT_LINES + 1, 4, LABEL_ATTR,
             "Line 1 is empty: the personality has no radio text,", 72);
    put_text(kit, w, text_first_row() + RADIO_TEXT_LINES + 2, 4, LABEL_ATTR,
             "whatever lines 2 to 7 hold.", 72);
  }
}

void draw_channels(const EditorModel& m, CursesKit& kit, WindowId w) {
  put_text(kit, w, body_top(), 0, CELL_ATTR, "", room_columns);
  put_text(kit, w, body_top() + 1, 0, CELL_ATTR, "", room_columns);
  put_text(kit, w, body_top() + 1, 3, LABEL_ATTR, "Ch", 2);
  for (const ColumnPlace& c : CHANNEL_PLACES) {
    put_text(kit, w, body_top(), c.x, LABEL_ATTR, c.head1, c.width - 1);
    put_text(kit, w, body_top() + 1, c.x, LABEL_ATTR, c.head2, c.width - 1);
  }
  for (uint8_t r = 0; r < m.rows(EditorScreen::channels); ++r) {
    char number[4];
    snprintf(number, sizeof number, "%2u", r + 1u);
    put_text(kit, w, channel_first_row() + r, 3, LABEL_ATTR, number, 2);
    for (uint8_t c = 0; c < CHANNEL_COLUMNS; ++c) {
      draw_cell(m, kit, w, EditorScreen::channels, r, c, channel_first_row() + r, CHANNEL_PLACES[c].x,
                CHANNEL_PLACES[c].width);
    }
  }
}

const char* list_title(const EditorModel& m) {
  if (m.screen() == EditorScreen::options) {
    return m.row() == OPTION_BAND            ? "Band"
           : m.row() == OPTION_CHANNEL_COUNT ? "Channel count"
                                             : "Carrier control timer";
  }
  if (m.list_on_air()) return "Receive squelch on the air";
  return m.column() == COLUMN_TX_SQUELCH ? "Transmit squelch" : "Receive squelch";
}

void frame(CursesKit& kit, WindowId w, int top, int left, int rows, int columns) {
  for (int r = top; r < top + rows; ++r) put_text(kit, w, r, left, MESSAGE_ATTR, "", columns);
  // draw_box leaves the window's attribute 0; every text written after sets its own.
  draw_box(w, BORDER_ATTR, 0, top, top + rows - 1, left, left + columns - 1);
}

// The list box over the screen, with the cursor after what was typed.
void draw_list(const EditorModel& m, CursesKit& kit, WindowId w, int* cursor_y, int* cursor_x) {
  uint16_t size = m.list_size();
  // The box ends a row above the status rows.
  int most = room_rows - 12;
  if (most < LIST_VISIBLE) most = LIST_VISIBLE;
  int visible = size < most ? size : most;
  // A selection that jumps out of sight comes back in the middle of the box.
  uint16_t selected = m.list_selected();
  if (selected < list_top || selected >= list_top + visible) {
    list_top = static_cast<uint16_t>(selected > visible / 2 ? selected - visible / 2 : 0);
  }
  if (list_top + visible > size) list_top = static_cast<uint16_t>(size - visible);
  int rows = visible + 5;
  // Beside the cell, so that it stays in sight (a receive cell's text, not its mark).
  int left = m.screen() == EditorScreen::options ? 47 : m.column() == COLUMN_TX_SQUELCH ? 40 : 47;
  frame(kit, w, LIST_TOP, left, rows, LIST_COLUMNS);
  put_text(kit, w, LIST_TOP + 1, left + 2, MESSAGE_ATTR, list_title(m), LIST_COLUMNS - 4);
  char typed[FIELD_SIZE + 8];
  snprintf(typed, sizeof typed, "Type: %s", m.list_typed());
  put_text(kit, w, LIST_TOP + 2, left + 2, MESSAGE_ATTR, typed, LIST_COLUMNS - 4);
  for (int i = 0; i < visible; ++i) {
    uint16_t entry = static_cast<uint16_t>(list_top + i);
    char text[CELL_TEXT_SIZE], note[CELL_TEXT_SIZE], line[LINE_SIZE + 2 * CELL_TEXT_SIZE];
    m.list_entry(entry, text, sizeof text);
    m.list_note(entry, note, sizeof note);
    snprintf(line, sizeof line, " %-6s %s", text, note);
    put_text(kit, w, LIST_TOP + 3 + i, left + 1,
             entry == m.list_selected() ? CURSOR_ATTR : CELL_ATTR, line, LIST_COLUMNS - 2);
  }
  char where[24];
  snprintf(where, sizeof where, "%u of %u", m.list_selected() + 1u, static_cast<unsigned>(size));
  put_text(kit, w, LIST_TOP + rows - 2, left + 2, MESSAGE_ATTR, where, LIST_COLUMNS - 4);
  *cursor_y = LIST_TOP + 2;
  *cursor_x = left + 8 + static_cast<int>(strlen(m.list_typed()));
}

const char* help_line(const EditorModel& m) {
  if (m.editing() == EditState::field) {
    return " Enter Accept  Esc Cancel  Left/Right/Home/End Move  Backspace/Del Delete";
  }
  if (m.editing() == EditState::list) {
    return " Up/Down/PgUp/PgDn Choose  type a value or its start  Enter Accept  Esc Cancel";
  }
  if (m.screen() == EditorScreen::channels) {
    return "F1 Help F2 Save F3 Screen F4 Undo F5 Copy F6 Paste F7/8 Move F9 Clear F10 Quit";
  }
  return " F1 Help  F2 Save  F3 Screen  F4 Undo  Enter Edit  F10 Quit";
}

// Breaks `text` at spaces into lines of at most `width` characters; returns the count.
int wrap(const char* text, int width, char lines[][LINE_SIZE], int max_lines, int used) {
  int n = used;
  while (*text != '\0' && n < max_lines) {
    while (*text == ' ') ++text;
    int length = static_cast<int>(strlen(text));
    int cut = length;
    if (length > width) {
      cut = width;
      while (cut > 0 && text[cut] != ' ') --cut;
      if (cut == 0) cut = width;
    }
    snprintf(lines[n++], LINE_SIZE, "%.*s", cut, text);
    text += cut;
  }
  return n;
}

// A box of the message box's look over the screen with `count` lines and a prompt; a
// question (confirm) beeps and waits for Y or N (Esc and a lost keyboard count as N),
// an error waits for any key. Returns 1 for Y.
int box(CursesKit& kit, WindowId w, char lines[][LINE_SIZE], int count, bool confirm) {
  int rows = count + 5;
  frame(kit, w, ASK_TOP, ASK_LEFT, rows, ASK_COLUMNS);
  for (int i = 0; i < count; ++i) {
    put_text(kit, w, ASK_TOP + 2 + i, ASK_LEFT + ASK_TEXT_X, MESSAGE_ATTR, lines[i],
             ASK_TEXT_WIDTH);
  }
  const char* prompt =
      confirm ? "Press 'Y' to continue, 'N' to return." : "Press enter to continue.";
  int prompt_x = confirm ? 12 : 17;
  put_text(kit, w, ASK_TOP + 3 + count, ASK_LEFT + prompt_x, MESSAGE_ATTR, prompt,
           static_cast<int>(strlen(prompt)));
  beep();
  kit.refresh(w);
  for (;;) {
    int key = read_key();
    if (!confirm) return 0;
    if (key == 'y' || key == 'Y') return 1;
    if (key == 'n' || key == 'N' || key == PC_KEY_ESC || key == KEY_END_OF_INPUT) return 0;
  }
}

void show_help(CursesKit& kit, WindowId w) {
  char lines[ASK_LINES][LINE_SIZE];
  int n = wrap(EDITOR_HELP, ASK_TEXT_WIDTH, lines, ASK_LINES, 0);
  box(kit, w, lines, n, false);
}

void copy_status(char* status, const char* text) {
  snprintf(status, EDITOR_MESSAGE_SIZE, "%s", text);
}

// Saves after the questions that protect the file; the outcome goes on the status line.
void save(EditorModel& m, FileSystem& fs, CursesKit& kit, WindowId w, const char* name,
          char* status) {
  char lines[ASK_LINES][LINE_SIZE];
  if (!m.valid()) {
    snprintf(lines[0], LINE_SIZE, "radwrite would refuse this personality:");
    int n = wrap(m.first_problem(), ASK_TEXT_WIDTH, lines, ASK_LINES - 1, 1);
    snprintf(lines[n++], LINE_SIZE, "Save it all the same?");
    editor_draw(m, kit, w, name, m.first_problem());
    if (box(kit, w, lines, n, true) == 0) {
      copy_status(status, "Not saved.");
      return;
    }
  }
  if (m.disk_changed(fs, name)) {
    char text[EDITOR_MESSAGE_SIZE];
    snprintf(text, sizeof text,
             "%s has changed on disk since pered read it (another program wrote, replaced or "
             "removed it).",
             name);
    int n = wrap(text, ASK_TEXT_WIDTH, lines, ASK_LINES - 1, 0);
    snprintf(lines[n++], LINE_SIZE, "Replace it with the personality shown here?");
    editor_draw(m, kit, w, name, "");
    if (box(kit, w, lines, n, true) == 0) {
      copy_status(status, "Not saved: the file on disk is as the other program left it.");
      return;
    }
  }
  if (save_personality(fs, name, m.personality()) == 0) {
    char text[EDITOR_MESSAGE_SIZE];
    snprintf(text, sizeof text, "Cannot save %s:", name);
    int n = wrap(text, ASK_TEXT_WIDTH, lines, ASK_LINES - 2, 0);
    snprintf(text, sizeof text, "%s.", fs.last_error());
    n = wrap(text, ASK_TEXT_WIDTH, lines, ASK_LINES - 1, n);
    snprintf(lines[n++], LINE_SIZE, "The file is as it was; the changes are still here.");
    editor_draw(m, kit, w, name, "");
    box(kit, w, lines, n, false);
    copy_status(status, "Not saved.");
    return;
  }
  m.mark_saved();
  snprintf(status, EDITOR_MESSAGE_SIZE, "Saved %s.", name);
}

// 1 when the user may leave: nothing unsaved, or the loss confirmed.
int may_quit(EditorModel& m, CursesKit& kit, WindowId w, const char* name) {
  if (!m.modified()) return 1;
  char lines[ASK_LINES][LINE_SIZE];
  char text[EDITOR_MESSAGE_SIZE];
  snprintf(text, sizeof text, "The changes to %s are not saved.", name);
  int n = wrap(text, ASK_TEXT_WIDTH, lines, ASK_LINES - 1, 0);
  snprintf(lines[n++], LINE_SIZE, "Quit and lose them? (N returns; F2 saves.)");
  editor_draw(m, kit, w, name, "");
  return box(kit, w, lines, n, true);
}

bool printable(int key) { return key >= 0x20 && key <= 0x7E; }

// Keys of an open field. Returns 1 when the key was used up.
int field_key(EditorModel& m, int key, char* status) {
  switch (key) {
    case PC_KEY_ESC: m.cancel_edit(); return 1;
    case PC_KEY_BACKSPACE:
    case PC_KEY_DELETE_CHAR: m.field_backspace(); return 1;
    case PC_KEY_DELETE: m.field_delete(); return 1;
    case PC_KEY_LEFT: m.field_move(-1); return 1;
    case PC_KEY_RIGHT: m.field_move(1); return 1;
    case PC_KEY_HOME: m.field_home(); return 1;
    case PC_KEY_END: m.field_end(); return 1;
    case PC_KEY_ENTER: m.accept_edit(status, EDITOR_MESSAGE_SIZE); return 1;
    default: break;
  }
  if (printable(key)) {
    m.field_insert(static_cast<char>(key));
    return 1;
  }
  // Any other key of the editor first ends the edit, when the value can be taken.
  if (m.accept_edit(status, EDITOR_MESSAGE_SIZE) == 0) return 1;
  return 0;
}

int list_key(EditorModel& m, int key, char* status) {
  switch (key) {
    case PC_KEY_ESC: m.cancel_edit(); return 1;
    case PC_KEY_BACKSPACE:
    case PC_KEY_DELETE_CHAR: m.list_backspace(); return 1;
    case PC_KEY_UP: m.list_move(-1); return 1;
    case PC_KEY_DOWN: m.list_move(1); return 1;
    case PC_KEY_PAGE_UP: m.list_move(-LIST_VISIBLE); return 1;
    case PC_KEY_PAGE_DOWN: m.list_move(LIST_VISIBLE); return 1;
    case PC_KEY_HOME: m.list_to(0); return 1;
    case PC_KEY_END: m.list_to(static_cast<uint16_t>(m.list_size() - 1)); return 1;
    case PC_KEY_ENTER: m.accept_edit(status, EDITOR_MESSAGE_SIZE); return 1;
    default: break;
  }
  if (printable(key)) m.list_type(static_cast<char>(key));
  return 1;
}

// "Channel N" and what happened to it.
void row_status(const EditorModel& m, char* status, const char* what) {
  snprintf(status, EDITOR_MESSAGE_SIZE, "Channel %u %s", m.row() + 1u, what);
}

}  // namespace

const char EDITOR_HELP[] =
    "Arrows, Tab and Shift-Tab move; F3 goes to the next screen. Enter edits a cell or "
    "turns a Yes/No over; typing starts an edit; in a list, type a tone (100.0) or a code "
    "(023, I023 inverted); a UHF receive list has the codes as on the air. F2 or Ctrl-S saves, F4 or Ctrl-Z undoes the last change, F10 or "
    "Ctrl-Q quits. Channel rows: F5 copies, F6 pastes the copy, F7/F8 move up/down, F9 "
    "clears.";

void editor_draw(const EditorModel& m, CursesKit& kit, WindowId w, const char* name,
                 const char* status) {
  measure_room(kit, w);
  draw_title(m, kit, w, name);
  clear_rows(kit, w, body_top(), status_row() - 1);
  switch (m.screen()) {
    case EditorScreen::options: draw_options(m, kit, w); break;
    case EditorScreen::text: draw_text(m, kit, w); break;
    default: draw_channels(m, kit, w); break;
  }
  int y = 0, x = 0, width = 0;
  cell_place(m, &y, &x, &width);
  int cursor_y = y, cursor_x = x;
  if (m.editing() == EditState::field) {
    // Longer than the field: the text scrolls to keep the cursor in it.
    int shift = m.field_cursor() >= width ? m.field_cursor() - width + 1 : 0;
    put_text(kit, w, y, x, FIELD_ATTR, m.field_text() + shift, width);
    cursor_x = x + m.field_cursor() - shift;
  } else if (m.editing() == EditState::list) {
    draw_list(m, kit, w, &cursor_y, &cursor_x);
  }

  char message[EDITOR_MESSAGE_SIZE];
  if (status[0] != '\0') {
    snprintf(message, sizeof message, "%s", status);
  } else {
    m.status_text(message, sizeof message);
  }
  // One row of status above the key line, two (the first above) for a longer message.
  int first = break_at(message, room_columns);
  const char* rest = message + first;
  while (*rest == ' ') ++rest;
  if (*rest == '\0') {
    put_text(kit, w, status_row() - 1, 0, CELL_ATTR, "", room_columns);
    put_text(kit, w, status_row(), 0, MESSAGE_ATTR, message, room_columns);
  } else {
    put_part(kit, w, status_row() - 1, 0, MESSAGE_ATTR, message, first, room_columns);
    put_text(kit, w, status_row(), 0, MESSAGE_ATTR, rest, room_columns);
  }
  // Not the display's last cell: a terminal may scroll when it is written.
  put_text(kit, w, help_row(), 0, HELP_ATTR, help_line(m), room_columns - 1);
  kit.move(w, cursor_y, cursor_x);
  kit.refresh(w);
}

int editor_run(EditorModel& m, FileSystem& fs, CursesKit& kit, WindowId w, const char* name) {
  char status[EDITOR_MESSAGE_SIZE] = {};
  for (;;) {
    editor_draw(m, kit, w, name, status);
    status[0] = '\0';
    int key = read_key();
    if (key == KEY_END_OF_INPUT) return m.modified() ? 1 : 0;
    if (m.editing() == EditState::list) {
      list_key(m, key, status);
      continue;
    }
    if (m.editing() == EditState::field && field_key(m, key, status)) continue;

    switch (key) {
      case PC_KEY_UP: m.move(-1, 0); break;
      case PC_KEY_DOWN: m.move(1, 0); break;
      case PC_KEY_LEFT: m.move(0, -1); break;
      case PC_KEY_RIGHT: m.move(0, 1); break;
      case PC_KEY_PAGE_UP: m.move(-EDITOR_MOST_ROWS, 0); break;
      case PC_KEY_PAGE_DOWN: m.move(EDITOR_MOST_ROWS, 0); break;
      case PC_KEY_HOME: m.move_home(); break;
      case PC_KEY_END: m.move_end(); break;
      case PC_KEY_TAB: m.tab(1); break;
      case PC_KEY_SHIFT_TAB: m.tab(-1); break;
      case PC_KEY_ENTER: m.begin_edit(); break;
      case PC_KEY_F1: show_help(kit, w); break;
      case PC_KEY_F3: m.next_screen(); break;
      case PC_KEY_F4:
      case PC_KEY_CTRL_Z:
        copy_status(status, m.undo() ? "The last change is undone; F4 again brings it back."
                                     : "Nothing to undo.");
        break;
      case PC_KEY_F5:
        if (m.copy_row())
          row_status(m, status, "copied: F6 puts the copy on the row under the cursor.");
        else
          copy_status(status, "Rows are copied on the channel table (F3).");
        break;
      case PC_KEY_F6:
        if (m.paste_row())
          row_status(m, status, "now holds the copy.");
        else
          copy_status(status, m.screen() == EditorScreen::channels
                                  ? "Nothing copied yet: F5 copies a channel row."
                                  : "Rows are pasted on the channel table (F3).");
        break;
      case PC_KEY_F7:
      case PC_KEY_F8:
        if (m.screen() != EditorScreen::channels)
          copy_status(status, "Rows are moved on the channel table (F3).");
        else
          m.move_row(key == PC_KEY_F7 ? -1 : 1);
        break;
      case PC_KEY_F9:
        if (m.clear_row())
          row_status(m, status, "cleared (F4 undoes it).");
        else
          copy_status(status, "Rows are cleared on the channel table (F3).");
        break;
      case PC_KEY_F2:
      case PC_KEY_CTRL_S: save(m, fs, kit, w, name, status); break;
      case PC_KEY_F10:
      case PC_KEY_CTRL_Q:
      case PC_KEY_CTRL_C:
        if (may_quit(m, kit, w, name)) return 0;
        break;
      default:
        if (key == ' ' && m.current_kind() == CellKind::toggle) {
          m.begin_edit();
        } else if (printable(key)) {
          m.begin_edit_with(static_cast<char>(key));
        }
        break;
    }
  }
}

int editor_ask_new(EditorModel& m, CursesKit& kit, WindowId w, const char* name) {
  m.start_new(2, 1);
  m.set_screen(EditorScreen::options);
  uint8_t band = 0;
  const uint8_t questions[] = {OPTION_BAND, OPTION_CHANNEL_COUNT};
  for (uint8_t row : questions) {
    m.move(row - m.row(), 0);
    m.begin_edit();
    char status[EDITOR_MESSAGE_SIZE] = {};
    while (m.editing() == EditState::list) {
      editor_draw(m, kit, w, name,
                  status[0] != '\0'    ? status
                  : row == OPTION_BAND ? "A new personality: choose its band."
                                       : "A new personality: choose its channel count.");
      status[0] = '\0';
      int key = read_key();
      if (key == KEY_END_OF_INPUT || key == PC_KEY_ESC) return 0;
      list_key(m, key, status);
    }
    if (row == OPTION_BAND) band = m.personality().band();
  }
  uint8_t count = m.personality().channel_count_code();
  m.start_new(band, count);
  return 1;
}
