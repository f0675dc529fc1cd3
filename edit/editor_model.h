// The personality editor without a screen: the personality being edited, the cursor
// over its cells, the edit of one cell (a line of text or a choice from a list), the
// undo of the last change, and every cell checked by the check radwrite runs.
#pragma once

#include <stdint.h>

#include "personality/personality.h"
#include "platform/file.h"

// The three screens, in the order F3 goes through them.
enum class EditorScreen : uint8_t { options, text, channels };
constexpr uint8_t EDITOR_SCREENS = 3;

// Rows of the options screen (one column).
constexpr uint8_t OPTION_BAND = 0;
constexpr uint8_t OPTION_CHANNEL_COUNT = 1;
constexpr uint8_t OPTION_CCT_TIMER = 2;
constexpr uint8_t OPTION_FLASH_DISPLAY = 3;
constexpr uint8_t OPTION_FLASH_CHANNEL = 4;
constexpr uint8_t OPTION_ROWS = 5;

// Columns of the channel table; one row per channel in use.
constexpr uint8_t COLUMN_TX_FREQ = 0;
constexpr uint8_t COLUMN_RX_FREQ = 1;
constexpr uint8_t COLUMN_TX_SQUELCH = 2;
constexpr uint8_t COLUMN_RX_SQUELCH = 3;
constexpr uint8_t COLUMN_TX_STE = 4;
constexpr uint8_t COLUMN_RX_STE = 5;
constexpr uint8_t COLUMN_CCT = 6;
constexpr uint8_t CHANNEL_COLUMNS = 7;

// How a cell is edited: a line of typed text, a choice from a list (which can also be
// typed), or a yes/no value that Enter turns over.
enum class CellKind : uint8_t { text, frequency, choice, toggle };

enum class EditState : uint8_t { none, field, list };

// Sizes of the caller's buffers: a cell's text, a list entry with its note, a message.
constexpr uint16_t CELL_TEXT_SIZE = 40;
constexpr uint16_t EDITOR_MESSAGE_SIZE = 160;
constexpr uint8_t FIELD_SIZE = 34;  // longest typed text: a line of radio text

// The standard tones of continuous tone squelch, in tenths of a hertz.
constexpr uint8_t STANDARD_TONE_COUNT = 51;
extern const uint16_t STANDARD_TONES[STANDARD_TONE_COUNT];

// Reads a frequency in MHz as typed: digits with at most one decimal point (at most 4
// before it and 9 after); "" and "0" are no frequency. The value is the double nearest
// the decimal number, as the C library reads it. Returns 1, or 0 for other text.
int parse_frequency(const char* text, double* mhz);

// The editor. One lives in static storage; it allocates nothing. Rows and columns
// count from 0; a channel row is the channel's record index.
class EditorModel {
 public:
  // Starts editing `p`. on_disk: p is what the file held when it was read (false for a
  // new personality whose file does not exist yet). The cursor goes to the first cell
  // of the channel table, nothing is modified, and there is nothing to undo.
  void start(const Personality& p, bool on_disk);
  // Starts an empty personality of band `band` and channel count code `count_code`.
  void start_new(uint8_t band, uint8_t count_code);

  const Personality& personality() const { return p_; }
  // True when the personality differs from what the file holds (or would hold).
  bool modified() const;

  // --- Cursor -------------------------------------------------------------------------
  EditorScreen screen() const { return screen_; }
  uint8_t row() const { return row_; }
  uint8_t column() const { return column_; }
  uint8_t rows(EditorScreen s) const;
  uint8_t columns(EditorScreen s) const;
  // Changes screen; the cursor goes to the screen's first cell. Ends any edit unapplied.
  void set_screen(EditorScreen s);
  void next_screen();
  // Moves by rows and columns, stopping at the edges.
  void move(int rows, int columns);
  // Moves to the row's first or last cell.
  void move_home();
  void move_end();
  // The next (direction 1) or previous (-1) cell, row after row, wrapping around.
  void tab(int direction);

  // --- Cells --------------------------------------------------------------------------
  CellKind cell_kind(EditorScreen s, uint8_t row, uint8_t column) const;
  CellKind current_kind() const { return cell_kind(screen_, row_, column_); }
  // The cell's text as the screen shows it: frequencies and squelch as the report
  // prints them (squelch cut to the report's five characters, no padding).
  void cell_text(EditorScreen s, uint8_t row, uint8_t column, char* out, uint16_t size) const;
  // True when the check refuses the cell's value.
  bool cell_bad(EditorScreen s, uint8_t row, uint8_t column) const;
  // The check's message for a bad cell; "" for a good one.
  void cell_problem(EditorScreen s, uint8_t row, uint8_t column, char* out, uint16_t size) const;

  // --- Editing the current cell -------------------------------------------------------
  EditState editing() const { return editing_; }
  // Enter: a toggle cell turns over at once (a change, returns 1); a text or frequency
  // cell opens a field with its value; a choice cell opens its list at its value.
  int begin_edit();
  // A character typed on a text or frequency cell opens the field with that character
  // only; on a choice cell it opens the list with it typed. Returns 0 on a toggle cell.
  int begin_edit_with(char c);

  // The field: its text and the position of its cursor (0 to its length).
  const char* field_text() const { return field_; }
  uint8_t field_cursor() const { return field_cursor_; }
  void field_insert(char c);
  void field_backspace();
  void field_delete();
  void field_move(int by);
  void field_home() { field_cursor_ = 0; }
  void field_end();

  // The list: its entries, the one selected, the first one shown and what was typed.
  uint16_t list_size() const;
  uint16_t list_selected() const { return list_selected_; }
  // The entry as the cell would show it, and a note on what it means ("tone 67.0 Hz").
  // A UHF receive list, whose radio reverses a stored code's polarity, offers the codes
  // by their meaning on the air instead ("023", "I023" for inverted), each noted with
  // the report's text where that differs ("023 normal (report 047)").
  void list_entry(uint16_t i, char* out, uint16_t size) const;
  void list_note(uint16_t i, char* out, uint16_t size) const;
  // True for that UHF receive list: its codes are by their meaning on the air.
  bool list_on_air() const;
  const char* list_typed() const { return field_; }
  void list_move(int by);
  void list_to(uint16_t i);
  // A typed character: the selection goes to the first entry that begins with the
  // whole typed text, when there is one.
  void list_type(char c);
  void list_backspace();

  // Enter in the field or list: applies the value (a change, returns 1), or returns 0
  // with the reason in `message` and the edit left open.
  int accept_edit(char* message, uint16_t size);
  // Esc: the edit ends and nothing changes.
  void cancel_edit();
  // While a field or list is open: what the check says of the value as typed so far
  // ("" when it is acceptable), for the status line.
  void edit_problem(char* out, uint16_t size) const;
  // What the status line tells when no key has news. While a field or list is open: the
  // edit's problem, else in a UHF receive list what the chosen code is on the air. Else
  // the problem of the cell under the cursor; on a UHF receive code cell what it is on
  // the air ("channel 3 receives 023 normal on the air (the report shows 047 for it)");
  // the first problem of the personality; or a channel whose transmit and receive codes
  // differ on the air ("channel 3: transmits 023 normal, receives 023 inverted on the
  // air"), the cursor's first. "" when there is nothing to tell.
  void status_text(char* out, uint16_t size) const;

  // --- Channel rows (the channel table only; each returns 1 when done) -----------------
  // Keeps a copy of the current row for paste_row.
  int copy_row();
  // The current row becomes the kept copy (a change).
  int paste_row();
  // Swaps the current row with the one above (-1) or below (1); the cursor follows.
  int move_row(int by);
  // Clears the current row: no frequencies, no squelch, everything off.
  int clear_row();
  bool row_kept() const { return clip_kept_; }

  // Undoes the last change, cursor and all; a second undo does it again. Returns 0 when
  // nothing has changed yet.
  int undo();

  // --- The check ----------------------------------------------------------------------
  // True when radwrite's check accepts the personality; else first_problem() is its
  // message for the first fault.
  bool valid() const { return valid_; }
  const char* first_problem() const { return first_problem_; }

  // --- The file -----------------------------------------------------------------------
  // The file now holds the personality being edited (it was saved).
  void mark_saved();
  // True when the file `name` no longer holds what it held when it was read or last
  // saved: other bytes, another length, gone, or there when it did not exist.
  bool disk_changed(FileSystem& fs, const char* name);

 private:
  void begin_change();
  void revalidate();
  bool squelch_of_entry(uint16_t i, uint16_t* type, uint16_t* value) const;
  int cell_on_air(char* out, uint16_t size) const;
  int entry_matching(const char* typed, bool prefix) const;
  int apply_field(char* message, uint16_t size);
  void field_of_cell();
  void field_into_scratch(uint8_t row, uint8_t column, const Personality& from) const;
  int candidate(uint16_t* type, uint16_t* value, char* message, uint16_t size) const;
  void clamp_cursor();

  Personality p_;
  Personality saved_;  // what the file holds
  Personality undo_;   // the personality before the last change
  mutable Personality scratch_;
  bool on_disk_ = false;
  bool undo_kept_ = false;
  EditorScreen undo_screen_ = EditorScreen::channels;
  uint8_t undo_row_ = 0;
  uint8_t undo_column_ = 0;

  EditorScreen screen_ = EditorScreen::channels;
  uint8_t row_ = 0;
  uint8_t column_ = 0;

  EditState editing_ = EditState::none;
  char field_[FIELD_SIZE + 1] = {};
  char field_opened_[FIELD_SIZE + 1] = {};
  uint8_t field_cursor_ = 0;
  bool field_full_ = false;  // a character was refused: the field holds its most
  uint16_t list_selected_ = 0;

  uint8_t clip_[CHANNEL_RECORD_SIZE] = {};
  bool clip_kept_ = false;

  bool valid_ = true;
  char first_problem_[EDITOR_MESSAGE_SIZE] = {};
  uint8_t header_bad_ = 0;        // bit per option row
  uint8_t channel_bad_[16] = {};  // bit per column 0 to 3
};
