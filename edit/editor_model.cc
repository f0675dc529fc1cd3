// The personality editor's model: cursor, cells, edits, undo and the check of every
// cell. A cell is judged by running radwrite's check on a personality that holds the
// header and that one field only, so the check itself stays the only authority.
#include "edit/editor_model.h"

#include <stdio.h>
#include <string.h>

#include "print/report.h"
#include "write/validate.h"

// In tenths of a hertz, so 1000 is 100.0 Hz. Keep the table ascending: begin_edit takes the first
// tone greater than an unlisted one as its nearest higher neighbour.
const uint16_t STANDARD_TONES[STANDARD_TONE_COUNT] = {
    670,  693,  719,  744,  770,  797,  825,  854,  885,  915,  948,  974,  1000,
    1035, 1072, 1109, 1148, 1188, 1230, 1273, 1318, 1365, 1413, 1462, 1500, 1514,
    1567, 1598, 1622, 1655, 1679, 1713, 1738, 1773, 1799, 1835, 1862, 1899, 1928,
    1966, 1995, 2035, 2065, 2107, 2181, 2257, 2291, 2336, 2418, 2503, 2541};

namespace {

// Characters, not digits: the limit for a typed frequency, for the text typed into a list, and for
// the text field_of_cell may offer.
constexpr uint8_t FREQUENCY_FIELD_SIZE = 12;
// The timer counts half minutes, so 15 is 7.5 minutes. Zero means disabled, which gives the list
// one entry more than this number.
constexpr uint8_t CCT_TIMER_MAX = 15;

// Squelch list: none, the standard tones, the codes normal on the air, the codes
// inverted on the air (in a UHF receive list each stored with the other polarity).
constexpr uint16_t SQUELCH_FIRST_TONE = 1;
// Each of these is the first index of its group and so also one past the end of the group before.
// Group tests such as i < SQUELCH_FIRST_CODE depend on this order.
constexpr uint16_t SQUELCH_FIRST_CODE = SQUELCH_FIRST_TONE + STANDARD_TONE_COUNT;
constexpr uint16_t SQUELCH_FIRST_INVERTED = SQUELCH_FIRST_CODE + DIGITAL_CODE_COUNT;
constexpr uint16_t SQUELCH_ENTRIES = SQUELCH_FIRST_INVERTED + DIGITAL_CODE_COUNT;

// Where a channel column's bytes lie in its record: the frequency, or the squelch value
// and type (the STE flag lies between them and is not part of the cell).
struct FieldBytes {
  // Offsets count from the start of the channel record. A second_size of 0 marks a cell that is
  // one run of bytes.
  uint8_t first_offset, first_size, second_offset, second_size;
};
// Columns outside the four listed get zero sizes, so field_into_scratch copies nothing for them.
FieldBytes field_bytes(uint8_t column) {
  switch (column) {
    case COLUMN_TX_FREQ: return {RECORD_TX_FREQ, 8, 0, 0};
    case COLUMN_RX_FREQ: return {RECORD_RX_FREQ, 8, 0, 0};
    case COLUMN_TX_SQUELCH: return {RECORD_TX_SQUELCH_VALUE, 2, RECORD_TX_SQUELCH_TYPE, 2};
    case COLUMN_RX_SQUELCH: return {RECORD_RX_SQUELCH_VALUE, 2, RECORD_RX_SQUELCH_TYPE, 2};
    default: return {0, 0, 0, 0};
  }
}

// The index is not checked here. Callers pass the cursor row or a row already tested against the
// row count.
uint8_t* record_bytes(Personality& p, uint8_t index) {
  return p.bytes + OFFSET_CHANNELS + CHANNEL_RECORD_SIZE * index;
}
const uint8_t* record_bytes(const Personality& p, uint8_t index) {
  return p.bytes + OFFSET_CHANNELS + CHANNEL_RECORD_SIZE * index;
}

// Cuts text that is too long and still terminates it. A size of 0 leaves no room even for the
// terminator, so nothing is written.
void copy_text(char* out, uint16_t size, const char* text) {
  if (size == 0) return;
  snprintf(out, size, "%s", text);
}

// Covers only ASCII letters, so matching does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// 1 when `text` begins with `typed` (whole == false) or equals it, letters in any case.
int matches(const char* text, const char* typed, bool whole) {
  // Empty `typed` skips the loop and counts as a prefix of anything, which is why entry_matching
  // turns it away first.
  for (; *typed != '\0'; ++typed, ++text) {
    if (*text == '\0' || lower(*text) != lower(*typed)) return 0;
  }
  return whole ? *text == '\0' : 1;
}

// The squelch as the report prints it, cut to its five-character column, unpadded.
void squelch_shown(bool receive, uint16_t type, uint16_t value, uint8_t band, char* out,
                   uint16_t size) {
  // Works in a buffer of its own, so the cut at five characters does not depend on how small the
  // caller's buffer is.
  char text[16];
  if (receive) {
    rx_squelch_text(text, type, value, band);
  } else {
    tx_squelch_text(text, type, value);
  }
  text[5] = '\0';
  // Turns trailing blanks into terminators from the right, so "D23  " becomes "D23" and a text of
  // blanks only becomes empty.
  for (int n = static_cast<int>(strlen(text)); n > 0 && text[n - 1] == ' '; --n) text[n - 1] = '\0';
  copy_text(out, size, text);
}

// Room for a code's name on the air and for a squelch as the report's column shows it.
constexpr uint16_t AIR_NAME_SIZE = 16;
constexpr uint16_t SHOWN_SIZE = 8;

// "023 normal" or "023 inverted": a code by its number and its polarity on the air.
void air_name(AirCode air, char* out, uint16_t size) {
  // Three digits with leading zeros: number 23 prints as "023".
  snprintf(out, size, "%03u %s", static_cast<unsigned>(code_number(air.key, 0)),
           air.inverted ? "inverted" : "normal");
}

// The codes of channel record `r` on the air, each 1 when that side is a code.
struct ChannelCodes {
  // `tx` and `rx` mean something only when the matching tx_code or rx_code is not 0. Test the flag
  // first.
  AirCode tx, rx;
  int tx_code, rx_code;
};
// The third argument of code_on_air is 0 for the transmit side and 1 for the receive side. The
// band is passed too, because the receive polarity depends on it.
ChannelCodes channel_codes(ConstChannelRecord r, uint8_t band) {
  ChannelCodes c = {};
  c.tx_code = code_on_air(r.tx_squelch_type(), r.tx_squelch_value(), 0, band, &c.tx);
  c.rx_code = code_on_air(r.rx_squelch_type(), r.rx_squelch_value(), 1, band, &c.rx);
  return c;
}

// 1 when both sides are codes of the table and not one signal on the air.
int codes_differ(const ChannelCodes& c) {
  // Tones, open squelch and codes outside the table do not count as a difference. same_on_air is
  // asked only once both sides are known codes.
  return c.tx_code && c.rx_code && code_key_known(c.tx.key) && code_key_known(c.rx.key) &&
                 !same_on_air(c.tx, c.rx)
             ? 1
             : 0;
}

// A tone as typed: digits with at most one decimal that is not 0 after the point
// ("100", "100.5", "100.50"), in tenths of a hertz. Returns 1, or 0 for other text.
int parse_tone(const char* text, uint16_t* tenths) {
  // Worked example: "100.50" gives whole 100 and tenth 5, so 1005. The second decimal passes only
  // because it is 0; "100.55" is refused.
  uint32_t whole = 0;
  int digits = 0, decimals = 0;
  uint32_t tenth = 0;
  bool point = false;
  for (; *text != '\0'; ++text) {
    char c = *text;
    if (c == '.') {
      if (point) return 0;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return 0;
    if (!point) {
      // Four digits before the point keep `whole` far from overflow. 9999 still passes here and is
      // stopped by the 16-bit test below.
      if (++digits > 4) return 0;
      whole = whole * 10 + static_cast<uint32_t>(c - '0');
    } else {
      ++decimals;
      if (decimals == 1)
        tenth = static_cast<uint32_t>(c - '0');
      else if (c != '0')
        return 0;
    }
  }
  // At least one digit must stand before the point: ".5" is refused, while "100." reads as 1000
  // tenths.
  if (digits == 0) return 0;
  uint32_t value = whole * 10 + tenth;
  // The largest tone that fits is 6553.5, stored as 65535. `*tenths` is written only on success.
  if (value > 0xFFFF) return 0;
  *tenths = static_cast<uint16_t>(value);
  return 1;
}

// The rows that flip at once instead of opening a list. cell_kind treats the other option rows as
// choices.
bool is_toggle_row(uint8_t row) {
  return row == OPTION_FLASH_DISPLAY || row == OPTION_FLASH_CHANNEL;
}

// Sets the option of a choice row (band, channel count, carrier timer) to `v`.
void set_choice_option(Personality& p, uint8_t row, uint8_t v) {
  // The last branch takes any row that is neither band nor channel count, so call this for choice
  // rows only; a toggle row would change the timer.
  if (row == OPTION_BAND)
    p.set_band(v);
  else if (row == OPTION_CHANNEL_COUNT)
    p.set_channel_count_code(v);
  else
    p.set_cct_timer(v);
}

}  // namespace

// Accepts blanks around the number but not inside it. Worked example: "151.625" gathers 151625
// with three digits after the point and is divided by 1000. Returns 0 for other text and then
// leaves `*mhz` alone.
int parse_frequency(const char* text, double* mhz) {
  while (*text == ' ') ++text;
  // The digits are gathered as if there were no point; `after` remembers where it stood.
  double digits_value = 0.0;
  int before = 0, after = 0;
  bool point = false;
  const char* p = text;
  for (; *p != '\0' && *p != ' '; ++p) {
    if (*p == '.') {
      if (point) return 0;
      point = true;
      continue;
    }
    if (*p < '0' || *p > '9') return 0;
    // At most 13 digits: the value stays an exact integer in a double.
    digits_value = digits_value * 10.0 + (*p - '0');
    if (point)
      ++after;
    else
      ++before;
  }
  while (*p == ' ') ++p;
  if (*p != '\0') return 0;
  // Empty or blank text is valid and means 0.0, which is how a frequency is cleared. field_of_cell
  // shows 0.0 as an empty field to match.
  if (before == 0 && after == 0) {
    if (point) return 0;  // a point alone
    *mhz = 0.0;
    return 1;
  }
  // Tested after the loop, so a longer number is read to its end and then refused. ".5" and "151."
  // both pass.
  if (before > 4 || after > 9) return 0;
  double scale = 1.0;
  // Powers of ten up to 10^9 are exact in a double, which the single division below relies on.
  for (int i = 0; i < after; ++i) scale *= 10.0;
  // One correctly rounded division of two exact numbers: the nearest double.
  *mhz = digits_value / scale;
  return 1;
}

// --- Start ------------------------------------------------------------------------------

void EditorModel::start(const Personality& p, bool on_disk) {
  // `p` may be scratch_ itself, as start_new passes it. Both copies are therefore taken before
  // revalidate, which overwrites scratch_.
  p_ = p;
  saved_ = p;
  on_disk_ = on_disk;
  // An undo state or copied row from the personality held before must not reach into this one.
  undo_kept_ = false;
  clip_kept_ = false;
  editing_ = EditState::none;
  screen_ = EditorScreen::channels;
  row_ = 0;
  column_ = 0;
  revalidate();
}

// Builds the blank personality in scratch_ and hands it to start as not on disk, so modified() is
// true from the first moment.
void EditorModel::start_new(uint8_t band, uint8_t count_code) {
  // scratch_ still holds whatever the last check left there, so it is cleared before the two
  // header fields are set.
  memset(scratch_.bytes, 0, PERSONALITY_SIZE);
  scratch_.set_band(band);
  scratch_.set_channel_count_code(count_code);
  start(scratch_, false);
}

// A personality not yet on disk counts as modified whatever its bytes. Otherwise the bytes decide,
// so undoing back to the saved state makes it unmodified again.
bool EditorModel::modified() const {
  return !on_disk_ || memcmp(p_.bytes, saved_.bytes, PERSONALITY_SIZE) != 0;
}

// --- Cursor -----------------------------------------------------------------------------

uint8_t EditorModel::rows(EditorScreen s) const {
  switch (s) {
    case EditorScreen::options: return OPTION_ROWS;
    case EditorScreen::text: return RADIO_TEXT_LINES;
    default: {
      // As the report: a count code out of range shows all 16 rows.
      uint8_t n = channel_count(p_.channel_count_code());
      // The result must not be 0: the cursor code subtracts 1 from it, and tab takes a remainder
      // by the number of cells.
      return n == 0 ? 16 : n;
    }
  }
}

uint8_t EditorModel::columns(EditorScreen s) const {
  return s == EditorScreen::channels ? CHANNEL_COLUMNS : 1;
}

// Needed when the row count shrinks under the cursor: row 12 with 8 rows left becomes row 7.
// Restoring another channel count through undo can do this.
void EditorModel::clamp_cursor() {
  if (row_ >= rows(screen_)) row_ = static_cast<uint8_t>(rows(screen_) - 1);
  if (column_ >= columns(screen_)) column_ = static_cast<uint8_t>(columns(screen_) - 1);
}

// Drops an open edit without applying it. The cursor starts again at the first cell because the
// screens differ in rows and columns.
void EditorModel::set_screen(EditorScreen s) {
  editing_ = EditState::none;
  screen_ = s;
  row_ = 0;
  column_ = 0;
}

void EditorModel::next_screen() {
  set_screen(static_cast<EditorScreen>((static_cast<uint8_t>(screen_) + 1) % EDITOR_SCREENS));
}

// The sums are made in int, so a step above row 0 goes negative and is clamped instead of wrapping
// in uint8_t. The cursor stops at the edges; only tab wraps.
void EditorModel::move(int by_rows, int by_columns) {
  int r = row_ + by_rows;
  int c = column_ + by_columns;
  int last_row = rows(screen_) - 1;
  int last_column = columns(screen_) - 1;
  row_ = static_cast<uint8_t>(r < 0 ? 0 : (r > last_row ? last_row : r));
  column_ = static_cast<uint8_t>(c < 0 ? 0 : (c > last_column ? last_column : c));
}

void EditorModel::move_home() { column_ = 0; }
void EditorModel::move_end() { column_ = static_cast<uint8_t>(columns(screen_) - 1); }

// Numbers the cells row by row and wraps at both ends. A direction of 0 counts as forward.
void EditorModel::tab(int direction) {
  int cells = rows(screen_) * columns(screen_);
  int at = row_ * columns(screen_) + column_;
  // Stepping back adds cells - 1 instead of subtracting 1, so the remainder cannot be negative: of
  // 12 cells, going back from 0 gives 11.
  at = (at + (direction < 0 ? cells - 1 : 1)) % cells;
  row_ = static_cast<uint8_t>(at / columns(screen_));
  column_ = static_cast<uint8_t>(at % columns(screen_));
}

// --- Cells ------------------------------------------------------------------------------

CellKind EditorModel::cell_kind(EditorScreen s, uint8_t row, uint8_t column) const {
  // The kind decides what begin_edit does: a toggle changes at once, a choice opens the list, and
  // text or a frequency opens the field.
  switch (s) {
    case EditorScreen::options: return is_toggle_row(row) ? CellKind::toggle : CellKind::choice;
    case EditorScreen::text: return CellKind::text;
    default:
      switch (column) {
        case COLUMN_TX_FREQ:
        case COLUMN_RX_FREQ: return CellKind::frequency;
        case COLUMN_TX_SQUELCH:
        case COLUMN_RX_SQUELCH: return CellKind::choice;
        default: return CellKind::toggle;
      }
  }
}

void EditorModel::cell_text(EditorScreen s, uint8_t row, uint8_t column, char* out,
                            uint16_t size) const {
  if (size == 0) return;
  if (s == EditorScreen::options) {
    switch (row) {
      case OPTION_BAND:
        // band_name gives null for a band it does not know. The raw number is then shown, so a
        // damaged header can still be read and corrected.
        if (const char* name = band_name(p_.band())) {
          copy_text(out, size, name);
        } else {
          snprintf(out, size, "band %u (unknown)", static_cast<unsigned>(p_.band()));
        }
        return;
      case OPTION_CHANNEL_COUNT:
        if (const char* name = channel_count_name(p_.channel_count_code())) {
          // Drops one leading blank from the name. list_entry does the same, so the cell and its
          // list entry read alike.
          copy_text(out, size, name[0] == ' ' ? name + 1 : name);
        } else {
          snprintf(out, size, "count code %u (unknown)",
                   static_cast<unsigned>(p_.channel_count_code()));
        }
        return;
      case OPTION_CCT_TIMER:
        if (p_.cct_timer() == 0) {
          copy_text(out, size, "disabled");
        } else {
          // The timer is stored in half minutes: 3 shows as "1.5 mins".
          snprintf(out, size, "%.1f mins", p_.cct_timer() * 0.5);
        }
        return;
      case OPTION_FLASH_DISPLAY:
        copy_text(out, size, p_.flash_display_lights() ? "Yes" : "No");
        return;
      default: copy_text(out, size, p_.flash_channel_lights() ? "Yes" : "No"); return;
    }
  }
  if (s == EditorScreen::text) {
    const uint8_t* line = p_.radio_text(row);
    uint16_t n = 0;
    // A full line has no terminator in the record, so the loop stops at the line size, at a zero
    // byte or when `out` is full, whichever comes first.
    for (; n < RADIO_TEXT_LINE_SIZE && line[n] != 0 && n + 1 < size; ++n) {
      // Bytes outside printable ASCII show as '?'. This text also fills the edit field, and
      // apply_field leaves the stored bytes alone as long as it is not changed.
      out[n] = line[n] >= 0x20 && line[n] <= 0x7E ? static_cast<char>(line[n]) : '?';
    }
    out[n] = '\0';
    return;
  }
  ConstChannelRecord r = p_.channel(row);
  switch (column) {
    // Five decimals are for display only. The edit field gets its own text from field_of_cell,
    // which can hold more.
    case COLUMN_TX_FREQ: snprintf(out, size, "%.5f", r.tx_freq()); return;
    case COLUMN_RX_FREQ: snprintf(out, size, "%.5f", r.rx_freq()); return;
    case COLUMN_TX_SQUELCH:
      squelch_shown(false, r.tx_squelch_type(), r.tx_squelch_value(), p_.band(), out, size);
      return;
    case COLUMN_RX_SQUELCH:
      squelch_shown(true, r.rx_squelch_type(), r.rx_squelch_value(), p_.band(), out, size);
      return;
    case COLUMN_TX_STE: copy_text(out, size, r.tx_ste() ? "On" : "-"); return;
    case COLUMN_RX_STE: copy_text(out, size, r.rx_ste() ? "On" : "-"); return;
    // Only the value 1 counts as on, and begin_edit tests it the same way, so toggling any other
    // value sets 1.
    default: copy_text(out, size, r.cct_enable() == 1 ? "On" : "-"); return;
  }
}

// Reads the marks left by the last revalidate and runs no check itself, so each change to p_ must
// be followed by revalidate. Toggle columns and text lines carry no marks.
bool EditorModel::cell_bad(EditorScreen s, uint8_t row, uint8_t column) const {
  if (s == EditorScreen::options) return row < 8 && (header_bad_ & (1u << row)) != 0;
  if (s == EditorScreen::channels && row < 16 && column < 4) {
    return (channel_bad_[row] & (1u << column)) != 0;
  }
  return false;
}

// scratch_ becomes `from`'s header with channel `row` holding only the field of `column`.
void EditorModel::field_into_scratch(uint8_t row, uint8_t column, const Personality& from) const {
  // The header comes from p_ even when the field comes from `from`, because a field is judged
  // against the current band and channel count.
  memcpy(scratch_.bytes, p_.bytes, OFFSET_CHANNELS);
  memset(scratch_.bytes + OFFSET_CHANNELS, 0, PERSONALITY_SIZE - OFFSET_CHANNELS);
  FieldBytes f = field_bytes(column);
  const uint8_t* src = record_bytes(from, row);
  uint8_t* dst = record_bytes(scratch_, row);
  // The second copy has size 0 for a frequency. For a squelch the two copies go round the STE
  // flag, which stays 0.
  memcpy(dst + f.first_offset, src + f.first_offset, f.first_size);
  memcpy(dst + f.second_offset, src + f.second_offset, f.second_size);
}

// Runs the check again for one bad cell to get its wording, since revalidate keeps only marks. It
// overwrites scratch_, although the method is const.
void EditorModel::cell_problem(EditorScreen s, uint8_t row, uint8_t column, char* out,
                               uint16_t size) const {
  if (size > 0) out[0] = '\0';
  if (!cell_bad(s, row, column)) return;
  if (s == EditorScreen::options) {
    // Only this one header byte is set and the rest is zero, just as revalidate judged it, so the
    // message is about this field and not another.
    memset(scratch_.bytes, 0, PERSONALITY_SIZE);
    const uint16_t offset = row == OPTION_BAND            ? OFFSET_BAND
                            : row == OPTION_CHANNEL_COUNT ? OFFSET_CHANNEL_COUNT_CODE
                                                          : OFFSET_CCT_TIMER;
    scratch_.bytes[offset] = p_.bytes[offset];
  } else {
    field_into_scratch(row, column, p_);
  }
  validate_personality(scratch_, out, size);
}

// First checks the whole personality, then, only if that fails, each header field and each channel
// field by itself to find the cells to mark. A fault that shows only in combination marks no cell
// but still stands in first_problem_.
void EditorModel::revalidate() {
  valid_ = validate_personality(p_, first_problem_, sizeof first_problem_) != 0;
  header_bad_ = 0;
  memset(channel_bad_, 0, sizeof channel_bad_);
  if (valid_) return;
  char ignored[EDITOR_MESSAGE_SIZE];
  const struct {
    uint8_t row;
    uint16_t offset;
  } header[] = {{OPTION_BAND, OFFSET_BAND},
                {OPTION_CHANNEL_COUNT, OFFSET_CHANNEL_COUNT_CODE},
                {OPTION_CCT_TIMER, OFFSET_CCT_TIMER}};
  for (const auto& h : header) {
    // One field at a time: the check gives a single verdict, so with several fields set one bad
    // field could not be told from another.
    memset(scratch_.bytes, 0, PERSONALITY_SIZE);
    scratch_.bytes[h.offset] = p_.bytes[h.offset];
    if (validate_personality(scratch_, ignored, sizeof ignored) == 0) header_bad_ |= 1u << h.row;
  }
  // With a header the check refuses, no channel can be judged.
  if (header_bad_ != 0) return;
  // Rows past the channel count are not judged and keep their clear marks.
  uint8_t count = channel_count(p_.channel_count_code());
  for (uint8_t i = 0; i < count; ++i) {
    for (uint8_t column = 0; column < 4; ++column) {
      // At most 16 rows of 4 fields, so up to 64 checks for a personality with faults.
      field_into_scratch(i, column, p_);
      if (validate_personality(scratch_, ignored, sizeof ignored) == 0) {
        channel_bad_[i] |= static_cast<uint8_t>(1u << column);
      }
    }
  }
}

// --- Changes ----------------------------------------------------------------------------

void EditorModel::begin_change() {
  // Call this before p_ or the cursor changes, and only once the change is certain: there is a
  // single undo state, and each call replaces the one before.
  undo_ = p_;
  undo_screen_ = screen_;
  undo_row_ = row_;
  undo_column_ = column_;
  undo_kept_ = true;
}

// Swaps the current and kept states, cursor included, so a second call redoes what the first
// undid. Returns 0 when no change has been made since start.
int EditorModel::undo() {
  if (!undo_kept_) return 0;
  editing_ = EditState::none;
  // scratch_ serves as the third place of the swap, which must be finished before revalidate uses
  // it again.
  scratch_ = p_;
  p_ = undo_;
  undo_ = scratch_;
  EditorScreen s = screen_;
  uint8_t r = row_, c = column_;
  screen_ = undo_screen_;
  row_ = undo_row_;
  column_ = undo_column_;
  undo_screen_ = s;
  undo_row_ = r;
  undo_column_ = c;
  // Must follow the swap, because the row limit comes from the channel count just restored.
  clamp_cursor();
  revalidate();
  return 1;
}

// The undo state survives a save. Undoing afterwards makes modified() true again if the bytes then
// differ from the saved ones.
void EditorModel::mark_saved() {
  saved_ = p_;
  on_disk_ = true;
}

// Tells whether the file differs from what this model last loaded or saved. For a personality not
// yet on disk, any file of that name counts as a change.
bool EditorModel::disk_changed(FileSystem& fs, const char* name) {
  if (!on_disk_) return fs.exists(name) != 0;
  int32_t length = 0;
  // A file that cannot be loaded counts as changed, so the doubtful case is reported and not
  // passed over.
  if (load_personality(fs, name, FileMode::read, scratch_, &length) == 0) return true;
  // The length is compared too, because a file of another size is a change even if the bytes held
  // in scratch_ agree.
  if (length != PERSONALITY_SIZE) return true;
  return memcmp(scratch_.bytes, saved_.bytes, PERSONALITY_SIZE) != 0;
}

// --- Editing ----------------------------------------------------------------------------

void EditorModel::field_of_cell() {
  // An empty field stands for the frequency 0.0. It also remains when no text of up to nine
  // decimals reads back exactly; apply_field then keeps the stored value unless something is
  // typed.
  field_[0] = '\0';
  field_full_ = false;
  if (screen_ == EditorScreen::text) {
    cell_text(screen_, row_, 0, field_, sizeof field_);
  } else {
    ConstChannelRecord r = personality().channel(row_);
    double f = column_ == COLUMN_TX_FREQ ? r.tx_freq() : r.rx_freq();
    if (f != 0.0) {
      // The shortest text that reads back as the very same frequency.
      for (int decimals = 0; decimals <= 9; ++decimals) {
        char text[FIELD_SIZE + 1];
        int n = snprintf(text, sizeof text, "%.*f", decimals, f);
        double back = 0.0;
        // For 151.625 the tries "152" and "151.6" read back as other numbers, and three decimals
        // are the first to match. Text too long for the field is passed over.
        if (n > 0 && n <= FREQUENCY_FIELD_SIZE && parse_frequency(text, &back) && back == f) {
          copy_text(field_, sizeof field_, text);
          break;
        }
      }
    }
  }
  // Kept so that apply_field can tell an untouched field from a changed one.
  memcpy(field_opened_, field_, sizeof field_);
  field_cursor_ = static_cast<uint8_t>(strlen(field_));
}

// Returns 1 when the cell was changed at once (a toggle) and 0 when an edit was opened that
// accept_edit or cancel_edit must end.
int EditorModel::begin_edit() {
  switch (current_kind()) {
    case CellKind::toggle: {
      begin_change();
      if (screen_ == EditorScreen::options) {
        uint16_t offset = row_ == OPTION_FLASH_DISPLAY ? OFFSET_FLASH_DISPLAY_LIGHTS
                                                       : OFFSET_FLASH_CHANNEL_LIGHTS;
        // Any value other than 0 counts as on and goes to 0.
        p_.bytes[offset] = p_.bytes[offset] ? 0 : 1;
      } else {
        ChannelRecord r = p_.channel(row_);
        if (column_ == COLUMN_TX_STE)
          r.set_tx_ste(r.tx_ste() ? 0 : 1);
        else if (column_ == COLUMN_RX_STE)
          r.set_rx_ste(r.rx_ste() ? 0 : 1);
        else
          r.set_cct_enable(r.cct_enable() == 1 ? 0 : 1);
      }
      revalidate();
      return 1;
    }
    case CellKind::choice: {
      editing_ = EditState::list;
      field_[0] = '\0';
      field_cursor_ = 0;
      uint16_t at = 0;
      if (screen_ == EditorScreen::options) {
        // A stored value outside the list opens at entry 0. Nothing is changed by that until the
        // edit is accepted.
        if (row_ == OPTION_BAND)
          at = p_.band() < BAND_COUNT ? p_.band() : 0;
        else if (row_ == OPTION_CHANNEL_COUNT)
          at = p_.channel_count_code() < CHANNEL_COUNT_CODES ? p_.channel_count_code() : 0;
        else
          at = p_.cct_timer() <= CCT_TIMER_MAX ? p_.cct_timer() : 0;
      } else {
        ConstChannelRecord r = personality().channel(row_);
        bool tx = column_ == COLUMN_TX_SQUELCH;
        uint16_t type = tx ? r.tx_squelch_type() : r.rx_squelch_type();
        uint16_t value = tx ? r.tx_squelch_value() : r.rx_squelch_value();
        // Tones come before codes and ascend, so the first hit is the right one: a stored tone of
        // 1010 stops at 1035. With no hit, such as a tone above 2541, the list opens at entry 0.
        // For no squelch the stored value is ignored.
        for (uint16_t i = 0; i < SQUELCH_ENTRIES; ++i) {
          uint16_t t = 0, v = 0;
          squelch_of_entry(i, &t, &v);
          // A tone off the standard list opens at the next standard tone above it.
          if ((t == type && (v == value || type == SQUELCH_NONE)) ||
              (type == SQUELCH_TONE && t == SQUELCH_TONE && v > value)) {
            at = i;
            break;
          }
        }
      }
      list_selected_ = at;
      return 0;
    }
    default:
      editing_ = EditState::field;
      field_of_cell();
      return 0;
  }
}

// Opens the edit and lets the typed character replace the old content. Toggles take no text, so
// they return 0 and stay as they are.
int EditorModel::begin_edit_with(char c) {
  CellKind kind = current_kind();
  if (kind == CellKind::toggle) return 0;
  begin_edit();
  if (kind == CellKind::choice) {
    list_type(c);
  } else {
    // Only field_ is emptied. field_opened_ keeps the old text, so typing the same text again
    // still counts as no change.
    field_[0] = '\0';
    field_cursor_ = 0;
    field_insert(c);
  }
  return 1;
}

void EditorModel::field_insert(char c) {
  if (c < 0x20 || c > 0x7E) return;
  size_t length = strlen(field_);
  // The list has a limit of its own in list_type; this one serves the text screen and the two
  // frequency columns.
  size_t limit = screen_ == EditorScreen::text ? FIELD_SIZE : FREQUENCY_FIELD_SIZE;
  // A character beyond the field's room is refused, and the status line says so.
  field_full_ = length >= limit;
  if (field_full_) return;
  // The + 1 carries the terminator along. With "151" and the cursor at 1, the three bytes '5', '1'
  // and the terminator move up by one.
  memmove(field_ + field_cursor_ + 1, field_ + field_cursor_, length - field_cursor_ + 1);
  field_[field_cursor_++] = c;
}

// Steps back and then deletes under the cursor, so the bytes are moved in one place only.
void EditorModel::field_backspace() {
  field_full_ = false;
  if (field_cursor_ == 0) return;
  --field_cursor_;
  field_delete();
}

void EditorModel::field_delete() {
  size_t length = strlen(field_);
  if (field_cursor_ >= length) return;
  // length - field_cursor_ bytes take in the terminator, so the shortened text stays terminated.
  memmove(field_ + field_cursor_, field_ + field_cursor_ + 1, length - field_cursor_);
}

// The sum is made in int, so moving left from 0 is caught before the cast to uint8_t.
void EditorModel::field_move(int by) {
  int at = field_cursor_ + by;
  int length = static_cast<int>(strlen(field_));
  field_cursor_ = static_cast<uint8_t>(at < 0 ? 0 : (at > length ? length : at));
}

void EditorModel::field_end() { field_cursor_ = static_cast<uint8_t>(strlen(field_)); }

// The length for the cell under the cursor. It must agree with what list_entry and
// squelch_of_entry can produce, since the selection is clamped by it.
uint16_t EditorModel::list_size() const {
  if (screen_ == EditorScreen::options) {
    if (row_ == OPTION_BAND) return BAND_COUNT;
    if (row_ == OPTION_CHANNEL_COUNT) return CHANNEL_COUNT_CODES;
    return CCT_TIMER_MAX + 1;
  }
  return SQUELCH_ENTRIES;
}

// Turns a list index into the type and value to store. Entry 1 is the first standard tone, 670.
// Outputs are left alone when the index is past the end.
bool EditorModel::squelch_of_entry(uint16_t i, uint16_t* type, uint16_t* value) const {
  if (i >= SQUELCH_ENTRIES) return false;
  if (i == 0) {
    *type = SQUELCH_NONE;
    *value = 0;
  } else if (i < SQUELCH_FIRST_CODE) {
    *type = SQUELCH_TONE;
    *value = STANDARD_TONES[i - SQUELCH_FIRST_TONE];
  } else {
    bool inverted = i >= SQUELCH_FIRST_INVERTED;
    // The list groups codes by polarity on the air, while the record wants the stored type.
    // stored_code_type converts by column and band, so one entry can be stored differently for
    // transmit and receive.
    AirCode air = {DIGITAL_CODES[i - (inverted ? SQUELCH_FIRST_INVERTED : SQUELCH_FIRST_CODE)].key,
                   static_cast<uint8_t>(inverted ? 1 : 0)};
    *type = stored_code_type(air, column_ == COLUMN_RX_SQUELCH, p_.band());
    *value = air.key;
  }
  return true;
}

// True only for the receive squelch in a band whose receive polarity is stored reversed. Entries
// and notes then name codes by their polarity on the air.
bool EditorModel::list_on_air() const {
  return screen_ == EditorScreen::channels && column_ == COLUMN_RX_SQUELCH &&
         receive_polarity_reversed(p_.band()) != 0;
}

// Gives the text shown for an entry, which is also the text entry_matching compares with the typed
// one. Changing its form changes what can be typed.
void EditorModel::list_entry(uint16_t i, char* out, uint16_t size) const {
  if (size == 0) return;
  out[0] = '\0';
  if (i >= list_size()) return;
  if (screen_ == EditorScreen::options) {
    if (row_ == OPTION_BAND) {
      copy_text(out, size, band_name(static_cast<uint8_t>(i)));
    } else if (row_ == OPTION_CHANNEL_COUNT) {
      const char* name = channel_count_name(static_cast<uint8_t>(i));
      copy_text(out, size, name[0] == ' ' ? name + 1 : name);
    } else if (i == 0) {
      copy_text(out, size, "disabled");
    } else {
      snprintf(out, size, "%.1f mins", i * 0.5);
    }
    return;
  }
  uint16_t type = 0, value = 0;
  squelch_of_entry(i, &type, &value);
  AirCode air = {};
  if (list_on_air() && code_on_air(type, value, 1, p_.band(), &air)) {
    // By its meaning on the air, as a repeater's plan names it: 023, or I023 inverted.
    snprintf(out, size, "%s%03u", air.inverted ? "I" : "",
             static_cast<unsigned>(code_number(value, 0)));
    return;
  }
  squelch_shown(column_ == COLUMN_RX_SQUELCH, type, value, p_.band(), out, size);
}

void EditorModel::list_note(uint16_t i, char* out, uint16_t size) const {
  if (size == 0) return;
  out[0] = '\0';
  if (screen_ == EditorScreen::options || i >= list_size()) return;
  uint16_t type = 0, value = 0;
  squelch_of_entry(i, &type, &value);
  AirCode air = {};
  switch (type) {
    case SQUELCH_NONE: copy_text(out, size, "none: carrier squelch"); break;
    // The value is in tenths: 1005 gives "tone 100.5 Hz".
    case SQUELCH_TONE: snprintf(out, size, "tone %u.%u Hz", value / 10u, value % 10u); break;
    default:
      if (list_on_air() && code_on_air(type, value, 1, p_.band(), &air)) {
        char name[AIR_NAME_SIZE], shown[SHOWN_SIZE];
        air_name(air, name, sizeof name);
        // `out` is borrowed for the entry's text to compare it with the report's form. Both
        // branches below then overwrite it with the note.
        list_entry(i, out, size);
        squelch_shown(true, type, value, p_.band(), shown, sizeof shown);
        if (strcmp(out, shown) != 0) {
          snprintf(out, size, "%s (report %s)", name, shown);
        } else {
          copy_text(out, size, name);
        }
        break;
      }
      snprintf(out, size, "code %03u %s", static_cast<unsigned>(code_number(value, 0)),
               type == SQUELCH_CODE ? "normal" : "inverted");
      break;
  }
}

void EditorModel::list_move(int by) {
  // Moving by hand leaves what was typed behind.
  field_[0] = '\0';
  // Summed in int, so a move above the first entry or past the last stops there instead of
  // wrapping.
  int at = list_selected_ + by;
  int last = list_size() - 1;
  list_selected_ = static_cast<uint16_t>(at < 0 ? 0 : (at > last ? last : at));
}

void EditorModel::list_to(uint16_t i) {
  field_[0] = '\0';
  list_selected_ = i < list_size() ? i : static_cast<uint16_t>(list_size() - 1);
}

// The first entry whose text is (whole) or begins with (not whole) `typed`; for a
// prefix the entries' notes count as well ("t" finds the first tone). -1 when none.
int EditorModel::entry_matching(const char* typed, bool whole) const {
  // Without this, an empty search would match entry 0 and move the selection there.
  if (typed[0] == '\0') return -1;
  char text[CELL_TEXT_SIZE];
  for (uint16_t i = 0; i < list_size(); ++i) {
    list_entry(i, text, sizeof text);
    if (matches(text, typed, whole)) return i;
  }
  if (whole) return -1;
  // Notes are searched only after all entry texts have failed, so a name on show wins over its
  // description.
  for (uint16_t i = 0; i < list_size(); ++i) {
    list_note(i, text, sizeof text);
    if (matches(text, typed, false)) return i;
  }
  return -1;
}

// The text is kept even when no entry matches, and the selection stays put. That lets a tone
// outside the list be typed in full for candidate to read.
void EditorModel::list_type(char c) {
  size_t length = strlen(field_);
  if (c < 0x20 || c > 0x7E || length >= FREQUENCY_FIELD_SIZE) return;
  field_[length] = c;
  field_[length + 1] = '\0';
  int at = entry_matching(field_, false);
  if (at >= 0) list_selected_ = static_cast<uint16_t>(at);
}

void EditorModel::list_backspace() {
  size_t length = strlen(field_);
  if (length == 0) return;
  field_[length - 1] = '\0';
  // Once the last character is gone there is no match, so the selection stays where the typing had
  // led it.
  int at = entry_matching(field_, false);
  if (at >= 0) list_selected_ = static_cast<uint16_t>(at);
}

// What the list would set: the entry typed in full, else the first that begins with
// the typed text, else (squelch only) a typed tone; with nothing typed, the selection.
// For the options, `type` is the entry's index. Returns 1, or 0 with the reason.
int EditorModel::candidate(uint16_t* type, uint16_t* value, char* message, uint16_t size) const {
  int at = list_selected_;
  if (field_[0] != '\0') {
    // The full match goes first, because an earlier, longer entry could begin with the same text
    // and would otherwise be taken.
    at = entry_matching(field_, true);
    if (at < 0) at = entry_matching(field_, false);
  }
  bool squelch = screen_ == EditorScreen::channels;
  if (at >= 0) {
    if (squelch) return squelch_of_entry(static_cast<uint16_t>(at), type, value) ? 1 : 0;
    *type = static_cast<uint16_t>(at);
    *value = 0;
    return 1;
  }
  // Reached only when no entry fits: "101.5" is not a standard tone and is taken as 1015.
  if (squelch && parse_tone(field_, value)) {
    *type = SQUELCH_TONE;
    return 1;
  }
  if (squelch && (field_[0] == 'I' || field_[0] == 'i' ||
                  (field_[0] >= '0' && field_[0] <= '7' && strchr(field_, '.') == nullptr))) {
    snprintf(message, size, "no code shows as %s here: the list holds every code of the table",
             field_);
  } else if (squelch) {
    snprintf(message, size,
             "%s is neither a tone in Hz (such as 100.0) nor a code (such as 023 or I023)", field_);
  } else {
    snprintf(message, size, "no choice begins with \"%s\"", field_);
  }
  return 0;
}

// Returns 1 when the edit is closed, and 0 with a message when the typed text cannot be used; the
// edit then stays open. A readable value that the check refuses is still stored, and revalidate
// marks its cell.
int EditorModel::accept_edit(char* message, uint16_t size) {
  if (size > 0) message[0] = '\0';
  if (editing_ == EditState::field) return apply_field(message, size);
  if (editing_ != EditState::list) return 0;
  uint16_t type = 0, value = 0;
  // Resolved before anything changes, so a refusal leaves both p_ and the undo state as they were.
  if (candidate(&type, &value, message, size) == 0) return 0;
  editing_ = EditState::none;
  begin_change();
  if (screen_ == EditorScreen::options) {
    set_choice_option(p_, row_, static_cast<uint8_t>(type));
  } else {
    ChannelRecord r = p_.channel(row_);
    if (column_ == COLUMN_TX_SQUELCH) {
      // Type and value belong together, since either alone would pair the new half with the old
      // one. The STE flag is left as it was.
      r.set_tx_squelch_type(type);
      r.set_tx_squelch_value(value);
    } else {
      r.set_rx_squelch_type(type);
      r.set_rx_squelch_value(value);
    }
  }
  revalidate();
  return 1;
}

int EditorModel::apply_field(char* message, uint16_t size) {
  // Returning before begin_change also keeps the earlier undo state.
  if (strcmp(field_, field_opened_) == 0) {
    // Nothing typed over: nothing changes, not even a value the field cannot show.
    editing_ = EditState::none;
    return 1;
  }
  if (screen_ == EditorScreen::text) {
    editing_ = EditState::none;
    begin_change();
    uint8_t* line = p_.radio_text(row_);
    // Clearing the whole line removes what was left of a longer text. The copy adds no terminator,
    // so the text may fill the line; this needs FIELD_SIZE to be no larger than
    // RADIO_TEXT_LINE_SIZE.
    memset(line, 0, RADIO_TEXT_LINE_SIZE);
    memcpy(line, field_, strlen(field_));
    revalidate();
    return 1;
  }
  double f = 0.0;
  // The field stays open for correction, and neither p_ nor the undo state has been touched.
  if (parse_frequency(field_, &f) == 0) {
    snprintf(message, size, "%s is not a frequency: type it in MHz, such as 151.625", field_);
    return 0;
  }
  editing_ = EditState::none;
  begin_change();
  ChannelRecord r = p_.channel(row_);
  if (column_ == COLUMN_TX_FREQ)
    r.set_tx_freq(f);
  else
    r.set_rx_freq(f);
  revalidate();
  return 1;
}

// Nothing needs restoring: an open field or list does not write to p_ until it is accepted.
void EditorModel::cancel_edit() { editing_ = EditState::none; }

// Tells what is wrong with the edit as it stands, without changing p_. An empty `out` means there
// is nothing to report. Each look rebuilds scratch_.
void EditorModel::edit_problem(char* out, uint16_t size) const {
  if (size == 0) return;
  out[0] = '\0';
  if (editing_ == EditState::field && field_full_ && screen_ == EditorScreen::text) {
    snprintf(out, size, "%s", "A radio text line holds 34 characters; no more taken");
    return;
  }
  if (editing_ == EditState::none || screen_ == EditorScreen::text) return;
  if (editing_ == EditState::field) {
    double f = 0.0;
    if (parse_frequency(field_, &f) == 0) {
      snprintf(out, size, "%s is not a frequency: type it in MHz, such as 151.625", field_);
      return;
    }
    // The same layout as field_into_scratch makes, but the field comes from the typed text and not
    // from a stored record.
    memcpy(scratch_.bytes, p_.bytes, OFFSET_CHANNELS);
    memset(scratch_.bytes + OFFSET_CHANNELS, 0, PERSONALITY_SIZE - OFFSET_CHANNELS);
    ChannelRecord r = scratch_.channel(row_);
    if (column_ == COLUMN_TX_FREQ)
      r.set_tx_freq(f);
    else
      r.set_rx_freq(f);
    validate_personality(scratch_, out, size);
    return;
  }
  uint16_t type = 0, value = 0;
  if (candidate(&type, &value, out, size) == 0) return;
  // A new band or channel count can make existing channels fail, so here the whole personality is
  // checked and not the one field.
  if (screen_ == EditorScreen::options) {
    // The whole personality with the new band or count: what the change would refuse.
    scratch_ = p_;
    set_choice_option(scratch_, row_, static_cast<uint8_t>(type));
    // The check writes to its own buffer because the message is printed into `out` behind a
    // prefix.
    char message[EDITOR_MESSAGE_SIZE];
    if (validate_personality(scratch_, message, sizeof message) == 0) {
      snprintf(out, size, "with this choice: %s", message);
    }
    return;
  }
  memcpy(scratch_.bytes, p_.bytes, OFFSET_CHANNELS);
  memset(scratch_.bytes + OFFSET_CHANNELS, 0, PERSONALITY_SIZE - OFFSET_CHANNELS);
  ChannelRecord r = scratch_.channel(row_);
  if (column_ == COLUMN_TX_SQUELCH) {
    r.set_tx_squelch_type(type);
    r.set_tx_squelch_value(value);
  } else {
    r.set_rx_squelch_type(type);
    r.set_rx_squelch_value(value);
  }
  validate_personality(scratch_, out, size);
}

// --- The status line --------------------------------------------------------------------

int EditorModel::cell_on_air(char* out, uint16_t size) const {
  // Speaks only where stored and on-air polarity differ, that is, on the receive squelch of a
  // reversed band. Returns 1 when it wrote a text, so status_text knows to stop.
  if (screen_ != EditorScreen::channels || column_ != COLUMN_RX_SQUELCH ||
      receive_polarity_reversed(p_.band()) == 0) {
    return 0;
  }
  ConstChannelRecord r = p_.channel(row_);
  ChannelCodes c = channel_codes(r, p_.band());
  if (!c.rx_code) return 0;
  char name[AIR_NAME_SIZE], shown[SHOWN_SIZE];
  air_name(c.rx, name, sizeof name);
  squelch_shown(true, r.rx_squelch_type(), r.rx_squelch_value(), p_.band(), shown, sizeof shown);
  // snprintf returns the length it wanted, not the length written. Each later part therefore tests
  // n < size; otherwise size - n would be a wrong room for the next call.
  int n = snprintf(out, size, "channel %u receives %s on the air", row_ + 1u, name);
  // A code stored inverted shows by its inverse number without I: another code's name.
  if (r.rx_squelch_type() == SQUELCH_CODE_INVERTED && n >= 0 && n < size) {
    n += snprintf(out + n, size - n, " (the report shows %s for it)", shown);
  }
  if (codes_differ(c) && n >= 0 && n < size) {
    air_name(c.tx, name, sizeof name);
    snprintf(out + n, size - n, ", but transmits %s", name);
  }
  return 1;
}

// Picks one message by rank: the open edit, the cell under the cursor, the first problem of the
// whole personality, and last a channel whose two codes differ.
void EditorModel::status_text(char* out, uint16_t size) const {
  if (size == 0) return;
  out[0] = '\0';
  if (editing_ != EditState::none) {
    edit_problem(out, size);
    uint16_t type = 0, value = 0;
    char ignored[EDITOR_MESSAGE_SIZE];
    AirCode air = {};
    // candidate is asked only when edit_problem found nothing and a list is open. Its message goes
    // to `ignored`, so `out` stays empty unless there is a code to name.
    if (out[0] == '\0' && editing_ == EditState::list && list_on_air() &&
        candidate(&type, &value, ignored, sizeof ignored) != 0 &&
        code_on_air(type, value, 1, p_.band(), &air) != 0) {
      char name[AIR_NAME_SIZE], shown[SHOWN_SIZE];
      air_name(air, name, sizeof name);
      squelch_shown(true, type, value, p_.band(), shown, sizeof shown);
      snprintf(out, size, "%s on the air: the cell and the report show it as %s", name, shown);
    }
    return;
  }
  cell_problem(screen_, row_, column_, out, size);
  // cell_on_air comes before the general problem, so on such a cell its text is shown even when
  // another cell is bad.
  if (out[0] != '\0' || cell_on_air(out, size)) return;
  if (!valid_) {
    copy_text(out, size, first_problem_);
    return;
  }
  // A channel that transmits one code and listens for another: the cursor's row first.
  uint8_t count = channel_count(p_.channel_count_code());
  int shown = -1, differ = 0;
  for (uint8_t i = 0; i < count; ++i) {
    if (codes_differ(channel_codes(p_.channel(i), p_.band())) == 0) continue;
    ++differ;
    // The first differing channel is taken, and the cursor's own row replaces it if that one
    // differs too. The loop goes on to the end to count them all.
    if (shown < 0 || (screen_ == EditorScreen::channels && i == row_)) shown = i;
  }
  if (shown < 0) return;
  ChannelCodes c = channel_codes(p_.channel(static_cast<uint8_t>(shown)), p_.band());
  char tx[AIR_NAME_SIZE], rx[AIR_NAME_SIZE];
  air_name(c.tx, tx, sizeof tx);
  air_name(c.rx, rx, sizeof rx);
  int n = snprintf(out, size, "channel %d: transmits %s, receives %s on the air", shown + 1, tx, rx);
  // The count is added only when there are more channels than the one named, and only if the first
  // part fitted.
  if (differ > 1 && n >= 0 && n < size) {
    snprintf(out + n, size - n, " (%d channels differ so)", differ);
  }
}

// --- Rows -------------------------------------------------------------------------------

int EditorModel::copy_row() {
  // Copies the record's raw bytes, flags included. p_ is not changed, so no undo state is taken;
  // the copy lasts until start drops it.
  if (screen_ != EditorScreen::channels) return 0;
  memcpy(clip_, record_bytes(p_, row_), CHANNEL_RECORD_SIZE);
  clip_kept_ = true;
  return 1;
}

int EditorModel::paste_row() {
  // Tested before begin_change, so a paste with nothing copied does not cost the kept undo state.
  if (screen_ != EditorScreen::channels || !clip_kept_) return 0;
  begin_change();
  memcpy(record_bytes(p_, row_), clip_, CHANNEL_RECORD_SIZE);
  revalidate();
  return 1;
}

// Swaps two records rather than shifting those between: moving row 2 by 3 exchanges rows 2 and 5
// and leaves 3 and 4 alone.
int EditorModel::move_row(int by) {
  if (screen_ != EditorScreen::channels) return 0;
  int to = row_ + by;
  // Moves past either end are refused, not clamped, and a move by 0 must not use up the undo
  // state.
  if (to < 0 || to >= rows(screen_) || by == 0) return 0;
  begin_change();
  uint8_t kept[CHANNEL_RECORD_SIZE];
  uint8_t* a = record_bytes(p_, row_);
  uint8_t* b = record_bytes(p_, static_cast<uint8_t>(to));
  memcpy(kept, a, CHANNEL_RECORD_SIZE);
  memcpy(a, b, CHANNEL_RECORD_SIZE);
  memcpy(b, kept, CHANNEL_RECORD_SIZE);
  // The cursor follows the moved record, so repeated calls carry it on. begin_change has already
  // kept the old row for undo.
  row_ = static_cast<uint8_t>(to);
  revalidate();
  return 1;
}

// Zeroes the whole record, flags included, so the row stays in place as an empty channel and the
// channel count does not change.
int EditorModel::clear_row() {
  if (screen_ != EditorScreen::channels) return 0;
  begin_change();
  memset(record_bytes(p_, row_), 0, CHANNEL_RECORD_SIZE);
  revalidate();
  return 1;
}
