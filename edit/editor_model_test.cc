// The editor model without a screen: cells as the report shows them, edits, lists,
// undo, row operations, the check of every cell and the file's change on disk.
#include "edit/editor_model.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/posix/posix_file.h"
#include "testing/fixtures.h"
#include "testing/temp_dir.h"
#include "write/validate.h"

namespace {

// Path of the fixture personality that nearly every test starts from: a VHF radio with two
// channels. Tests that alter a file on disk work on a copy in a temporary directory, so this one
// keeps its bytes for the other tests.
const std::string RADIO1 = fixture_path("RADIO1");

// Every call reads the fixture again and returns a separate copy, so a test may alter its own
// personality and still call this for the original bytes to compare with.
Personality radio1() {
  Personality p;
  std::string bytes = read_file(RADIO1);
  EXPECT_EQ(bytes.size(), PERSONALITY_SIZE);
  memcpy(p.bytes, bytes.data(), PERSONALITY_SIZE);
  return p;
}

// Copies the cell's text out of a caller's buffer into a std::string, so that EXPECT_EQ compares
// characters and not pointers.
std::string text(const EditorModel& m, EditorScreen s, uint8_t row, uint8_t column) {
  char out[CELL_TEXT_SIZE];
  m.cell_text(s, row, column, out, sizeof out);
  return out;
}

// Joins the seven cells of a channel row with six bars. An empty or shifted cell therefore shows
// up in one comparison of the whole row.
std::string row_texts(const EditorModel& m, uint8_t row) {
  std::string all;
  for (uint8_t c = 0; c < CHANNEL_COLUMNS; ++c) {
    // Appended piece by piece: GCC 12 -O3 sees a false overlap (-Wrestrict) in
    // "|" + std::string.
    if (c) all += '|';
    all += text(m, EditorScreen::channels, row, c);
  }
  return all;
}

std::string problem(const EditorModel& m, EditorScreen s, uint8_t row, uint8_t column) {
  char out[EDITOR_MESSAGE_SIZE];
  m.cell_problem(s, row, column, out, sizeof out);
  return out;
}

// Runs the validator directly on a personality, past the model. Tests compare its message with the
// one the model keeps, so the two can't drift apart in wording or in which fault comes first.
std::string whole_check(const Personality& p) {
  char out[VALIDATE_MESSAGE_SIZE];
  validate_personality(p, out, sizeof out);
  return out;
}

// set_screen comes first because it puts the cursor on the screen's first cell; the relative move
// then lands on exactly that row and column. A row beyond the last is cut to the last one, which
// the channel count test uses. An edit still open ends unapplied.
void go(EditorModel& m, EditorScreen s, uint8_t row, uint8_t column) {
  m.set_screen(s);
  m.move(row, column);
}

// Types `typed` into the current cell (a field or a list) and presses Enter.
int type_in(EditorModel& m, const std::string& typed, std::string* message = nullptr) {
  m.begin_edit();
  if (m.editing() == EditState::field) {
    // begin_edit opens the field with the cell's present text, which must go before the new text
    // is typed. Going to the end before each backspace makes the loop independent of the cursor's
    // position; it stops when the first character is the terminator.
    while (m.field_text()[0] != '\0') {
      m.field_end();
      m.field_backspace();
    }
    // Characters go in one by one as from the keyboard, so the field's limit applies: of 40 typed
    // characters the first 34 stay.
    for (char c : typed) m.field_insert(c);
  } else {
    // In a list each character extends the typed text and may move the selection, so the result
    // depends on the whole text and not on its last character.
    for (char c : typed) m.list_type(c);
  }
  char out[EDITOR_MESSAGE_SIZE];
  int done = m.accept_edit(out, sizeof out);
  if (message != nullptr) *message = out;
  return done;
}

TEST(ParseFrequency, ReadsWhatTheCLibraryReadsAndRefusesTheRest) {
  // The list includes both limits at once: 1234.123456789 has four digits before the point and
  // nine after. Spaces around the number and a point with nothing after it are accepted too.
  for (const char* good : {"151.625", "159.0125", "460.00625", "0.1", "806", "29.7",
                           "1234.123456789", " 155.0 ", "155."}) {
    // Starts at -1.0, a value no accepted text can give, so a parser that returned 1 without
    // storing a result would fail the comparison.
    double f = -1.0;
    ASSERT_EQ(parse_frequency(good, &f), 1) << good;
    EXPECT_EQ(f, strtod(good, nullptr)) << good;
  }
  // Blank text and zero succeed with 0.0. A caller must tell "no frequency" by the value, since
  // the return value only says whether the text could be read.
  for (const char* none : {"", "0", "0.000", "  "}) {
    double f = -1.0;
    EXPECT_EQ(parse_frequency(none, &f), 1) << none;
    EXPECT_EQ(f, 0.0) << none;
  }
  // Some of these are refused although strtod would read them: -151.6 and 1e3. 12345.6 has five
  // digits before the point and 1.1234567890 has ten after it, each one over the limit.
  for (const char* bad :
       {".", "1.2.3", "151,625", "abc", "-151.6", "12345.6", "1.1234567890", "151 625", "1e3"}) {
    double f = -1.0;
    EXPECT_EQ(parse_frequency(bad, &f), 0) << bad;
  }
}

// The table is in tenths of a hertz, so 670 is 67.0 Hz and 2541 is 254.1 Hz. It must rise
// strictly: a cell with a tone off the table opens its list at the next standard tone above, as
// 100.5 opens at 103.5.
TEST(StandardTones, RiseFromSixtySevenHertz) {
  EXPECT_EQ(STANDARD_TONES[0], 670);
  EXPECT_EQ(STANDARD_TONES[STANDARD_TONE_COUNT - 1], 2541);
  for (int i = 1; i < STANDARD_TONE_COUNT; ++i)
    EXPECT_LT(STANDARD_TONES[i - 1], STANDARD_TONES[i]) << i;
}

TEST(EditorModel, ShowsEveryCellAsTheReportDoes) {
  EditorModel m;
  m.start(radio1(), true);
  EXPECT_FALSE(m.modified());
  EXPECT_TRUE(m.valid());
  EXPECT_EQ(m.rows(EditorScreen::channels), 2);
  // The report's rows: "151.62500 151.62500 023    I047  On  -   On" and the second.
  EXPECT_EQ(row_texts(m, 0), "151.62500|151.62500|023|I047|On|-|On");
  // Squelch takes at most five characters, so 67.0 Hz reads 67.00 and 100.0 Hz reads 100.0.
  EXPECT_EQ(row_texts(m, 1), "154.10000|159.01250|100.0|67.00|-|On|-");
  EXPECT_EQ(text(m, EditorScreen::options, OPTION_BAND, 0), "VHF 150 - 174");
  EXPECT_EQ(text(m, EditorScreen::options, OPTION_CHANNEL_COUNT, 0), "2 Channel Radio");
  EXPECT_EQ(text(m, EditorScreen::options, OPTION_CCT_TIMER, 0), "1.5 mins");
  EXPECT_EQ(text(m, EditorScreen::options, OPTION_FLASH_DISPLAY, 0), "Yes");
  EXPECT_EQ(text(m, EditorScreen::options, OPTION_FLASH_CHANNEL, 0), "No");
  EXPECT_EQ(text(m, EditorScreen::text, 0, 0), "Line one");
  EXPECT_EQ(text(m, EditorScreen::text, 1, 0), "two");
  EXPECT_EQ(text(m, EditorScreen::text, 2, 0), "");
}

TEST(EditorModel, UhfReceiveCodesShowTheirPolarityReversedAsTheReportDoes) {
  Personality p = radio1();
  // Only the band changes and the frequencies stay in VHF. That is enough here, since the squelch
  // text depends on the band and the stored code and not on whether the check accepts the row.
  p.set_band(4);
  EditorModel m;
  m.start(p, true);
  // Receive key 19 inverted: I047 in VHF, 047 in UHF; normal: 023 and I023.
  EXPECT_EQ(text(m, EditorScreen::channels, 0, COLUMN_RX_SQUELCH), "047");
  EXPECT_EQ(text(m, EditorScreen::channels, 0, COLUMN_TX_SQUELCH), "023");
  p.channel(0).set_rx_squelch_type(SQUELCH_CODE);
  // The model edits its own copy of the personality, so the change made to p above is seen only
  // after another start.
  m.start(p, true);
  EXPECT_EQ(text(m, EditorScreen::channels, 0, COLUMN_RX_SQUELCH), "I023");
}

TEST(EditorModel, FrequencyEditUndoAndRedo) {
  EditorModel m;
  const Personality original = radio1();
  m.start(original, true);
  go(m, EditorScreen::channels, 1, COLUMN_RX_FREQ);
  m.begin_edit();
  ASSERT_EQ(m.editing(), EditState::field);
  EXPECT_STREQ(m.field_text(), "159.0125") << "the shortest text of the same frequency";
  // The field opens with its cursor at the end, so the backspace takes the final 5 and the 0
  // replaces it: 159.0125, 159.012, 159.0120.
  m.field_backspace();
  m.field_insert('0');  // 159.0120 reads the same as 159.012
  m.field_home();
  m.field_delete();
  m.field_insert('2');  // 259.0120
  EXPECT_STREQ(m.field_text(), "259.0120");
  m.cancel_edit();
  EXPECT_FALSE(m.modified()) << "Esc changes nothing";

  EXPECT_EQ(type_in(m, "158.7375"), 1);
  // Exact equality of doubles is right here: the typed text and the literal are the same decimal
  // number, and each becomes the double nearest to it.
  EXPECT_EQ(m.personality().channel(1).rx_freq(), 158.7375);
  EXPECT_EQ(text(m, EditorScreen::channels, 1, COLUMN_RX_FREQ), "158.73750");
  EXPECT_TRUE(m.modified());
  // Only the eight bytes of the frequency changed.
  Personality expected = original;
  expected.channel(1).set_rx_freq(158.7375);
  EXPECT_EQ(memcmp(m.personality().bytes, expected.bytes, PERSONALITY_SIZE), 0);

  // Leaves the channel table before undoing, so that the checks on screen, row and column below
  // prove that undo brings the cursor back and not that it never moved.
  m.set_screen(EditorScreen::options);
  ASSERT_EQ(m.undo(), 1);
  EXPECT_EQ(memcmp(m.personality().bytes, original.bytes, PERSONALITY_SIZE), 0);
  // modified compares with what the file holds instead of remembering that a change took place, so
  // undoing the only change makes it false again.
  EXPECT_FALSE(m.modified());
  EXPECT_EQ(m.screen(), EditorScreen::channels) << "the cursor goes back to the change";
  EXPECT_EQ(m.row(), 1);
  EXPECT_EQ(m.column(), COLUMN_RX_FREQ);
  ASSERT_EQ(m.undo(), 1) << "a second undo brings the change back";
  EXPECT_EQ(m.personality().channel(1).rx_freq(), 158.7375);
}

TEST(EditorModel, NothingToUndoAtFirstAndAnUntouchedFieldChangesNothing) {
  Personality p = radio1();
  // A frequency that no text of nine decimals reads back as.
  p.channel(0).set_tx_freq(151.625 + 1e-12);
  EditorModel m;
  m.start(p, true);
  EXPECT_EQ(m.undo(), 0);
  go(m, EditorScreen::channels, 0, COLUMN_TX_FREQ);
  std::string message;
  m.begin_edit();
  char out[EDITOR_MESSAGE_SIZE];
  // Accepting an untouched field succeeds without writing the value. Were the text parsed and
  // stored, the frequency would become plain 151.625, the personality would count as modified and
  // there would be something to undo.
  EXPECT_EQ(m.accept_edit(out, sizeof out), 1);
  EXPECT_FALSE(m.modified());
  EXPECT_EQ(m.undo(), 0);
  // The field takes the letter x like any other character; the text is judged as a frequency only
  // when it is accepted.
  EXPECT_EQ(type_in(m, "151.6x", &message), 0);
  EXPECT_EQ(message, "151.6x is not a frequency: type it in MHz, such as 151.625");
  EXPECT_EQ(m.editing(), EditState::field) << "a refused value leaves the field open";
  EXPECT_FALSE(m.modified());
}

TEST(EditorModel, BadCellsAreMarkedWithTheChecksOwnMessage) {
  EditorModel m;
  m.start(radio1(), true);
  go(m, EditorScreen::channels, 1, COLUMN_TX_FREQ);
  // While typing, the status shows what the check would say of the value so far.
  m.begin_edit_with('1');
  for (char c : std::string("54.1031")) m.field_insert(c);
  char live[EDITOR_MESSAGE_SIZE];
  m.edit_problem(live, sizeof live);
  EXPECT_STREQ(live,
               "channel 2: transmit frequency 154.10310 MHz is not a whole number of 5 kHz or 6.25 "
               "kHz steps");
  m.field_backspace();
  // Two backspaces turn 154.1031 into 154.10, which is 154100 kHz or 30820 steps of 5 kHz. The
  // message goes as soon as the value so far is acceptable, without Enter.
  m.field_backspace();  // 154.10: on the raster
  m.edit_problem(live, sizeof live);
  EXPECT_STREQ(live, "");
  m.field_insert('3');
  m.field_insert('1');
  char out[EDITOR_MESSAGE_SIZE];
  ASSERT_EQ(m.accept_edit(out, sizeof out), 1) << "a refused value is kept, and marked";

  EXPECT_FALSE(m.valid());
  EXPECT_TRUE(m.cell_bad(EditorScreen::channels, 1, COLUMN_TX_FREQ));
  EXPECT_FALSE(m.cell_bad(EditorScreen::channels, 1, COLUMN_RX_FREQ));
  EXPECT_FALSE(m.cell_bad(EditorScreen::channels, 0, COLUMN_TX_FREQ));
  // This frequency is the only fault, so the cell's own message, the model's first problem and the
  // validator's message must all be the same text.
  EXPECT_EQ(problem(m, EditorScreen::channels, 1, COLUMN_TX_FREQ), whole_check(m.personality()));
  EXPECT_EQ(m.first_problem(), whole_check(m.personality()));
  EXPECT_EQ(problem(m, EditorScreen::channels, 1, COLUMN_RX_FREQ), "");
}

TEST(EditorModel, ChangingTheBandChecksEveryChannelAgain) {
  EditorModel m;
  m.start(radio1(), true);
  go(m, EditorScreen::options, OPTION_BAND, 0);
  m.begin_edit();
  ASSERT_EQ(m.editing(), EditState::list);
  EXPECT_EQ(m.list_size(), BAND_COUNT);
  EXPECT_EQ(m.list_selected(), 2) << "the list opens at the band in use";
  // Selecting an entry doesn't apply it. edit_problem tries the selected band on the personality
  // and names the first channel it would refuse, then the others, while the band in use stays as
  // it is.
  m.list_to(5);
  char live[EDITOR_MESSAGE_SIZE];
  m.edit_problem(live, sizeof live);
  EXPECT_EQ(
      std::string(live),
      "with this choice: channel 1 transmit 151.62500 MHz is outside 800 806 - 825 or 851 - 870; "
            "also channel 2")
      << "the list tells what the band would refuse";
  char out[EDITOR_MESSAGE_SIZE];
  // A band that makes frequencies bad is still accepted: faults mark cells but don't block the
  // edit, so the user can change the band first and the frequencies after it.
  ASSERT_EQ(m.accept_edit(out, sizeof out), 1);
  EXPECT_EQ(m.personality().band(), 5);
  // Every VHF frequency lies outside the 800 band now, both ways, on both rows.
  EXPECT_FALSE(m.valid());
  for (uint8_t row = 0; row < 2; ++row) {
    EXPECT_TRUE(m.cell_bad(EditorScreen::channels, row, COLUMN_TX_FREQ)) << row;
    EXPECT_TRUE(m.cell_bad(EditorScreen::channels, row, COLUMN_RX_FREQ)) << row;
    // Squelch isn't judged against the band, so these cells stay good while both frequencies of
    // the same row turn bad.
    EXPECT_FALSE(m.cell_bad(EditorScreen::channels, row, COLUMN_TX_SQUELCH)) << row;
  }
  EXPECT_EQ(problem(m, EditorScreen::channels, 1, COLUMN_RX_FREQ),
            "channel 2 receive 159.01250 MHz is outside 800 806 - 825 or 851 - 870");
  EXPECT_EQ(m.first_problem(), whole_check(m.personality()));
  // Undo must check the personality again as well as restore its bytes; otherwise the marks of the
  // 800 band would stay on good VHF frequencies.
  m.undo();
  EXPECT_TRUE(m.valid());
  EXPECT_FALSE(m.cell_bad(EditorScreen::channels, 0, COLUMN_RX_FREQ));
}

TEST(EditorModel, ChannelCountChangesTheRowsAndKeepsTheRecords) {
  EditorModel m;
  m.start(radio1(), true);
  go(m, EditorScreen::options, OPTION_CHANNEL_COUNT, 0);
  // Typing 16 selects the entry that begins with it, and the personality stores that entry's code,
  // 2, not the number 16. Code 1 gives 8 rows, as the test of a new personality shows.
  ASSERT_EQ(type_in(m, "16"), 1);
  EXPECT_EQ(m.personality().channel_count_code(), 2);
  EXPECT_EQ(m.rows(EditorScreen::channels), 16);
  go(m, EditorScreen::channels, 15, COLUMN_CCT);
  EXPECT_EQ(m.row(), 15);
  go(m, EditorScreen::options, OPTION_CHANNEL_COUNT, 0);
  ASSERT_EQ(type_in(m, "2"), 1);
  go(m, EditorScreen::channels, 15, 0);
  EXPECT_EQ(m.row(), 1) << "the cursor stays among the rows in use";
  // Going to 16 channels and back to 2 leaves everything from the channel records on untouched.
  // Lowering the count hides records without clearing them, so raising it again brings them back.
  EXPECT_EQ(memcmp(m.personality().bytes + OFFSET_CHANNELS, radio1().bytes + OFFSET_CHANNELS,
                   PERSONALITY_SIZE - OFFSET_CHANNELS),
            0);
}

TEST(EditorModel, HeaderOutOfRangeIsMarkedAndChannelsAreNotJudged) {
  Personality p = radio1();
  p.set_band(9);
  // 151623.1 kHz is on neither the 5 kHz nor the 6.25 kHz raster, so a valid band would have this
  // cell marked. With band 9 there are no limits to judge by, and only the band is reported.
  p.channel(0).set_tx_freq(151.6231);
  EditorModel m;
  m.start(p, true);
  EXPECT_FALSE(m.valid());
  EXPECT_STREQ(m.first_problem(), "band 9 is not a band code (0 to 5)");
  EXPECT_TRUE(m.cell_bad(EditorScreen::options, OPTION_BAND, 0));
  EXPECT_FALSE(m.cell_bad(EditorScreen::options, OPTION_CHANNEL_COUNT, 0));
  EXPECT_FALSE(m.cell_bad(EditorScreen::channels, 0, COLUMN_TX_FREQ));
  EXPECT_EQ(text(m, EditorScreen::options, OPTION_BAND, 0), "band 9 (unknown)");
  EXPECT_EQ(problem(m, EditorScreen::options, OPTION_BAND, 0),
            "band 9 is not a band code (0 to 5)");
}

// Keeps what is typed, what is stored and what is shown apart, because in a UHF receive cell all
// three can differ: 023 typed in band 4 is stored as key 19 inverted and shown as 047.
struct SquelchCase {
  uint8_t band;
  uint8_t column;
  const char* typed;
  uint16_t type;
  uint16_t value;
  const char* shown;
};

// As the cell shows it; in a UHF receive list a code by its meaning on the air.
TEST(EditorModel, SquelchIsTypedAsTheCellShowsItOrAsOnTheAirForUhfReceive) {
  const SquelchCase cases[] = {
      {2, COLUMN_TX_SQUELCH, "023", SQUELCH_CODE, 19, "023"},
      {2, COLUMN_TX_SQUELCH, "I047", SQUELCH_CODE_INVERTED, 19, "I047"},
      {2, COLUMN_TX_SQUELCH, "i057", SQUELCH_CODE_INVERTED, 30, "I057"},  // 036 inverted
      {2, COLUMN_TX_SQUELCH, "123", SQUELCH_CODE, 83, "123"},             // a code, not 123.0 Hz
      {2, COLUMN_TX_SQUELCH, "123.", SQUELCH_TONE, 1230, "123.0"},
      {2, COLUMN_RX_SQUELCH, "I047", SQUELCH_CODE_INVERTED, 19, "I047"},
      {4, COLUMN_RX_SQUELCH, "I023", SQUELCH_CODE, 19, "I023"},
      // The repeater's 023 normal: stored inverted, which the report names 047.
      {4, COLUMN_RX_SQUELCH, "023", SQUELCH_CODE_INVERTED, 19, "047"},
      {3, COLUMN_RX_SQUELCH, "047", SQUELCH_CODE_INVERTED, 39, "023"},
      {3, COLUMN_RX_SQUELCH, "i047", SQUELCH_CODE, 39, "I047"},  // 047 inverted on the air
      {3, COLUMN_TX_SQUELCH, "I047", SQUELCH_CODE_INVERTED, 19, "I047"},  // transmit: as typed
      {2, COLUMN_TX_SQUELCH, "100.0", SQUELCH_TONE, 1000, "100.0"},
      {2, COLUMN_RX_SQUELCH, "67", SQUELCH_TONE, 670, "67.00"},      // the first entry it begins
      {2, COLUMN_RX_SQUELCH, "100.5", SQUELCH_TONE, 1005, "100.5"},  // typed, not on the list
      {2, COLUMN_RX_SQUELCH, "t", SQUELCH_TONE, 670, "67.00"},       // by the note: the first tone
      {2, COLUMN_TX_SQUELCH, "-", SQUELCH_NONE, 0, "-"},
      {2, COLUMN_TX_SQUELCH, "none", SQUELCH_NONE, 0, "-"},
  };
  for (const SquelchCase& c : cases) {
    // Each case starts from a fresh personality, on the second channel. Its squelch cells hold
    // tones at first, so a code found there afterwards can only come from the typing.
    Personality p = radio1();
    // The UHF cases keep VHF frequencies, so the personality as a whole needn't pass the check;
    // the last expectation looks at the squelch cell alone.
    p.set_band(c.band);
    EditorModel m;
    m.start(p, true);
    go(m, EditorScreen::channels, 1, c.column);
    std::string message;
    ASSERT_EQ(type_in(m, c.typed, &message), 1) << c.typed << ": " << message;
    ConstChannelRecord r = m.personality().channel(1);
    bool tx = c.column == COLUMN_TX_SQUELCH;
    EXPECT_EQ(tx ? r.tx_squelch_type() : r.rx_squelch_type(), c.type) << c.typed;
    EXPECT_EQ(tx ? r.tx_squelch_value() : r.rx_squelch_value(), c.value) << c.typed;
    EXPECT_EQ(text(m, EditorScreen::channels, 1, c.column), c.shown) << c.typed;
    EXPECT_FALSE(m.cell_bad(EditorScreen::channels, 1, c.column)) << c.typed;
  }
}

// RADIO1 in band `band`, its frequencies moved into the band (UHF 410 or 460 MHz) so that
// the check accepts it.
Personality radio1_in(uint8_t band) {
  Personality p = radio1();
  p.set_band(band);
  // 0.0 means that the frequencies stay as they are, and the loop below then does nothing. Bands 3
  // and 4 are the ones that get new frequencies.
  double mhz = band == 3 ? 410.0 : band == 4 ? 460.0 : 0.0;
  for (uint8_t i = 0; i < 2 && mhz != 0.0; ++i) {
    p.channel(i).set_tx_freq(mhz);
    p.channel(i).set_rx_freq(mhz);
  }
  return p;
}

std::string status(const EditorModel& m) {
  char out[EDITOR_MESSAGE_SIZE];
  m.status_text(out, sizeof out);
  return out;
}

// A UHF radio receives a stored code with its polarity reversed, so its receive list
// offers each code by its meaning on the air and stores the bytes that mean it; the
// report's text stands beside it where that names another code. Transmit and the
// other bands keep the list as the cell shows it.
TEST(EditorModel, UhfReceiveListOffersCodesByTheirMeaningOnTheAir) {
  // One list entry followed through its life: its text and note in the list, the status line while
  // it is selected, and then the stored type and the cell's text once it is accepted.
  struct Case {
    uint8_t band, column;
    uint16_t key;
    bool inverted;  // the entry of the code inverted on the air
    const char *entry, *note;
    uint16_t type;  // stored
    const char *cell, *while_open;
  };
  const Case cases[] = {
      {2, COLUMN_RX_SQUELCH, 19, false, "023", "code 023 normal", SQUELCH_CODE, "023", ""},
      {2, COLUMN_RX_SQUELCH, 19, true, "I047", "code 023 inverted", SQUELCH_CODE_INVERTED,
       "I047", ""},
      {4, COLUMN_RX_SQUELCH, 19, false, "023", "023 normal (report 047)", SQUELCH_CODE_INVERTED,
       "047", "023 normal on the air: the cell and the report show it as 047"},
      {4, COLUMN_RX_SQUELCH, 19, true, "I023", "023 inverted", SQUELCH_CODE, "I023",
       "023 inverted on the air: the cell and the report show it as I023"},
      {3, COLUMN_RX_SQUELCH, 30, false, "036", "036 normal (report 057)", SQUELCH_CODE_INVERTED,
       "057", "036 normal on the air: the cell and the report show it as 057"},
      {3, COLUMN_RX_SQUELCH, 3, true, "I446", "446 inverted", SQUELCH_CODE, "I446",
       "446 inverted on the air: the cell and the report show it as I446"},
      {4, COLUMN_TX_SQUELCH, 19, false, "023", "code 023 normal", SQUELCH_CODE, "023", ""},
      {4, COLUMN_TX_SQUELCH, 19, true, "I047", "code 023 inverted", SQUELCH_CODE_INVERTED,
       "I047", ""},
  };
  for (const Case& c : cases) {
    EditorModel m;
    m.start(radio1_in(c.band), true);
    go(m, EditorScreen::channels, 1, c.column);
    m.begin_edit();
    ASSERT_EQ(m.editing(), EditState::list);
    EXPECT_EQ(m.list_on_air(), c.band != 2 && c.column == COLUMN_RX_SQUELCH);
    // Finds the code's place in the table by its key, as the list follows the table's order and
    // not the key's value. Key 19 is 023 read as octal, but key 3 shows as 446, so the name can't
    // be worked out from the key.
    uint16_t at = 0;
    while (at < DIGITAL_CODE_COUNT && DIGITAL_CODES[at].key != c.key) ++at;
    // Entry 0 is no squelch, entries 1 to 51 are the tones, the normal codes start at 52, and the
    // inverted codes follow in the same order DIGITAL_CODE_COUNT places later. A change to that
    // order in the model must be made here too.
    uint16_t entry = static_cast<uint16_t>(1 + STANDARD_TONE_COUNT + at +
                                           (c.inverted ? DIGITAL_CODE_COUNT : 0));
    char text[CELL_TEXT_SIZE];
    m.list_entry(entry, text, sizeof text);
    EXPECT_STREQ(text, c.entry) << c.entry << " band " << int{c.band};
    m.list_note(entry, text, sizeof text);
    EXPECT_STREQ(text, c.note) << c.entry << " band " << int{c.band};
    m.list_to(entry);
    EXPECT_EQ(status(m), c.while_open) << c.entry << " band " << int{c.band};
    char message[EDITOR_MESSAGE_SIZE];
    ASSERT_EQ(m.accept_edit(message, sizeof message), 1) << message;
    ConstChannelRecord r = m.personality().channel(1);
    bool tx = c.column == COLUMN_TX_SQUELCH;
    EXPECT_EQ(tx ? r.tx_squelch_type() : r.rx_squelch_type(), c.type) << c.entry;
    // The stored key is the same whichever polarity is chosen; only the type tells normal from
    // inverted. The UHF receive list therefore reverses the type and leaves the value alone.
    EXPECT_EQ(tx ? r.tx_squelch_value() : r.rx_squelch_value(), c.key) << c.entry;
    // The leading :: is needed because the local array named text hides the helper function.
    EXPECT_EQ(::text(m, EditorScreen::channels, 1, c.column), c.cell) << c.entry;
    // Opened again, the list stands at the entry chosen.
    m.begin_edit();
    // The way back must reverse the polarity as well. In band 4 the entry 023 is stored as
    // inverted, and opening the cell again has to find the normal entry, not the inverted one.
    EXPECT_EQ(m.list_selected(), entry) << c.entry << " band " << int{c.band};
    m.cancel_edit();
  }
}

// The status line with nothing else to tell: what a UHF receive code cell means on the
// air, and a channel whose transmit and receive codes are not one signal on the air.
TEST(EditorModel, StatusTellsUhfReceiveCodesAndCodesThatDifferOnTheAir) {
  // Each case sets the stored squelch of both directions. The column matters because a UHF receive
  // code cell tells its own meaning on the air, while the other columns tell only of codes that
  // differ.
  struct Case {
    const char* what;
    uint8_t band;
    uint16_t tx_type, tx_value, rx_type, rx_value;
    uint8_t column;
    const char* status;
  };
  const uint16_t C = SQUELCH_CODE, I = SQUELCH_CODE_INVERTED, T = SQUELCH_TONE;
  const Case cases[] = {
      {"RADIO1 as it is", 2, C, 19, I, 19, COLUMN_TX_FREQ,
       "channel 1: transmits 023 normal, receives 023 inverted on the air"},
      {"VHF, one code", 2, C, 19, C, 19, COLUMN_RX_SQUELCH, ""},
      {"VHF, another code", 2, C, 19, C, 39, COLUMN_TX_FREQ,
       "channel 1: transmits 023 normal, receives 047 normal on the air"},
      {"VHF, 047 inverted is 023 normal", 2, C, 19, I, 39, COLUMN_TX_FREQ, ""},
      {"UHF, stored inverted: 023 normal", 4, C, 19, I, 19, COLUMN_TX_FREQ, ""},
      {"UHF, on its receive cell", 4, C, 19, I, 19, COLUMN_RX_SQUELCH,
       "channel 1 receives 023 normal on the air (the report shows 047 for it)"},
      {"UHF, stored normal: 023 inverted", 3, C, 19, C, 19, COLUMN_TX_FREQ,
       "channel 1: transmits 023 normal, receives 023 inverted on the air"},
      {"UHF, on its receive cell", 3, C, 19, C, 19, COLUMN_RX_SQUELCH,
       "channel 1 receives 023 inverted on the air, but transmits 023 normal"},
      {"UHF, 047 inverted on the air", 4, C, 19, C, 39, COLUMN_RX_SQUELCH,
       "channel 1 receives 047 inverted on the air"},
      // 036 inverted is 057 normal, which is 172 normal on the air.
      {"UHF, 036 inverted and 172 normal", 4, I, 30, I, 122, COLUMN_TX_FREQ, ""},
      {"UHF, 036 inverted and 172 inverted", 4, I, 30, C, 122, COLUMN_TX_FREQ,
       "channel 1: transmits 036 inverted, receives 172 inverted on the air"},
      {"a tone and a code", 4, T, 1000, C, 19, COLUMN_TX_FREQ, ""},
      {"a tone on the receive cell", 4, C, 19, T, 1000, COLUMN_RX_SQUELCH, ""},
  };
  for (const Case& c : cases) {
    Personality p = radio1_in(c.band);
    // The record is a view into p: what is set through r reaches the personality that start is
    // given below.
    ChannelRecord r = p.channel(0);
    r.set_tx_squelch_type(c.tx_type);
    r.set_tx_squelch_value(c.tx_value);
    r.set_rx_squelch_type(c.rx_type);
    r.set_rx_squelch_value(c.rx_value);
    EditorModel m;
    m.start(p, true);
    // The check's complaints come before anything about codes on the air, so an invalid
    // personality would hide the text under test. This is why the frequencies are moved into the
    // band first.
    ASSERT_TRUE(m.valid()) << c.what << ": " << m.first_problem();
    go(m, EditorScreen::channels, 0, c.column);
    EXPECT_EQ(status(m), c.status) << c.what;
  }

  // Two such channels: the one under the cursor, and how many there are.
  Personality p = radio1();
  // The second channel now sends 047 and receives 023, both normal. The first already differs as
  // the fixture has it, sending 023 normal and receiving it inverted, so two channels are counted.
  p.channel(1).set_tx_squelch_type(SQUELCH_CODE);
  p.channel(1).set_tx_squelch_value(39);
  p.channel(1).set_rx_squelch_type(SQUELCH_CODE);
  p.channel(1).set_rx_squelch_value(19);
  EditorModel m;
  m.start(p, true);
  go(m, EditorScreen::channels, 1, COLUMN_CCT);
  EXPECT_EQ(status(m),
            "channel 2: transmits 047 normal, receives 023 normal on the air (2 channels differ so)");
  // Away from the channel table no channel is under the cursor, so the first one that differs is
  // named, still with the count of both.
  m.set_screen(EditorScreen::options);
  EXPECT_EQ(status(m), "channel 1: transmits 023 normal, receives 023 inverted on the air (2 "
                       "channels differ so)");
  // What the check refuses comes first.
  p.channel(1).set_rx_freq(159.0131);
  m.start(p, true);
  go(m, EditorScreen::channels, 1, COLUMN_CCT);
  EXPECT_EQ(status(m), m.first_problem());
  // The comparison above would also hold if both texts were empty; this makes sure that there
  // really was a fault to tell.
  EXPECT_NE(status(m), "");
}

TEST(EditorModel, SquelchThatIsNeitherToneNorCodeIsRefusedWithTheReason) {
  // The first case has the form of a code, so its message says that no entry shows like that. The
  // other two can't be read at all: 100.55 has a second decimal, finer than the tenths of a hertz
  // in which tones are stored.
  const struct {
    const char* typed;
    const char* message;
  } cases[] = {
      {"I172", "no code shows as I172 here: the list holds every code of the table"},
      {"100.55", "100.55 is neither a tone in Hz (such as 100.0) nor a code (such as 023 or I023)"},
      {"xyz", "xyz is neither a tone in Hz (such as 100.0) nor a code (such as 023 or I023)"},
  };
  for (const auto& c : cases) {
    EditorModel m;
    m.start(radio1(), true);
    go(m, EditorScreen::channels, 0, COLUMN_TX_SQUELCH);
    std::string message;
    EXPECT_EQ(type_in(m, c.typed, &message), 0) << c.typed;
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(m.editing(), EditState::list);
    EXPECT_FALSE(m.modified());
  }
  // A tone the check refuses is taken and marked: 0.0 Hz is no tone.
  EditorModel m;
  m.start(radio1(), true);
  go(m, EditorScreen::channels, 0, COLUMN_TX_SQUELCH);
  ASSERT_EQ(type_in(m, "0.0"), 1);
  EXPECT_TRUE(m.cell_bad(EditorScreen::channels, 0, COLUMN_TX_SQUELCH));
  EXPECT_EQ(problem(m, EditorScreen::channels, 0, COLUMN_TX_SQUELCH),
            "channel 1: transmit tone 0.0 Hz is no tone");
}

TEST(EditorModel, SquelchListHoldsNoneTonesAndEveryCodeBothWays) {
  EditorModel m;
  m.start(radio1(), true);
  go(m, EditorScreen::channels, 0, COLUMN_TX_SQUELCH);
  m.begin_edit();
  ASSERT_EQ(m.list_size(), 1 + STANDARD_TONE_COUNT + 2 * DIGITAL_CODE_COUNT);
  char entry[CELL_TEXT_SIZE], note[CELL_TEXT_SIZE];
  m.list_entry(m.list_selected(), entry, sizeof entry);
  m.list_note(m.list_selected(), note, sizeof note);
  EXPECT_STREQ(entry, "023") << "opens at the cell's value";
  EXPECT_STREQ(note, "code 023 normal");
  // The entry and its note write the same tone differently: the entry follows the cell's five
  // characters, 67.00, while the note gives hertz with one decimal, 67.0.
  m.list_entry(1, entry, sizeof entry);
  m.list_note(1, note, sizeof note);
  EXPECT_STREQ(entry, "67.00");
  EXPECT_STREQ(note, "tone 67.0 Hz");
  m.list_to(static_cast<uint16_t>(m.list_size() - 1));
  m.list_entry(m.list_selected(), entry, sizeof entry);
  m.list_note(m.list_selected(), note, sizeof note);
  EXPECT_STREQ(entry, "I325");
  EXPECT_STREQ(note, "code 526 inverted");
  // A step far beyond the list stops at its first entry and doesn't wrap.
  m.list_move(-1000);
  EXPECT_EQ(m.list_selected(), 0);
  m.list_note(0, note, sizeof note);
  EXPECT_STREQ(note, "none: carrier squelch");
  // A tone off the standard list opens the list at the next standard tone above it.
  m.cancel_edit();
  go(m, EditorScreen::channels, 1, COLUMN_RX_SQUELCH);
  ASSERT_EQ(type_in(m, "100.5"), 1);
  m.begin_edit();
  m.list_entry(m.list_selected(), entry, sizeof entry);
  EXPECT_STREQ(entry, "103.5");
}

TEST(EditorModel, TogglesOptionsAndTimer) {
  Personality p = radio1();
  p.channel(1).set_cct_enable(2);  // not 1: the report shows it off
  EditorModel m;
  m.start(p, true);
  go(m, EditorScreen::channels, 1, COLUMN_CCT);
  EXPECT_EQ(text(m, EditorScreen::channels, 1, COLUMN_CCT), "-");
  EXPECT_EQ(m.begin_edit(), 1);
  // The stored 2 shows as off, so turning the cell over makes it 1. The toggle goes by what the
  // cell shows, and not by whether the byte is zero.
  EXPECT_EQ(m.personality().channel(1).cct_enable(), 1);
  EXPECT_EQ(m.editing(), EditState::none);
  go(m, EditorScreen::channels, 0, COLUMN_TX_STE);
  m.begin_edit();
  EXPECT_EQ(m.personality().channel(0).tx_ste(), 0);
  go(m, EditorScreen::options, OPTION_FLASH_CHANNEL, 0);
  m.begin_edit();
  EXPECT_EQ(m.personality().flash_channel_lights(), 1);
  EXPECT_EQ(m.begin_edit_with('x'), 0) << "typing does not turn a toggle over";
  go(m, EditorScreen::options, OPTION_CCT_TIMER, 0);
  ASSERT_EQ(type_in(m, "7.5"), 1);
  // The timer is stored in half minutes: 7.5 minutes is 15, and 0 is the entry "disabled".
  EXPECT_EQ(m.personality().cct_timer(), 15);
  ASSERT_EQ(type_in(m, "d"), 1);
  EXPECT_EQ(m.personality().cct_timer(), 0);
  EXPECT_EQ(text(m, EditorScreen::options, OPTION_CCT_TIMER, 0), "disabled");
  std::string message;
  // No timer entry begins with 9, so nothing is applied. Unlike a squelch tone, a timer value off
  // the list can't be typed in.
  EXPECT_EQ(type_in(m, "9"), 0);
}

TEST(EditorModel, RadioTextLines) {
  EditorModel m;
  Personality p = radio1();
  p.radio_text(2)[0] = 0x01;  // a byte the field cannot show
  m.start(p, true);
  go(m, EditorScreen::text, 2, 0);
  m.begin_edit();
  EXPECT_STREQ(m.field_text(), "?");
  char out[EDITOR_MESSAGE_SIZE];
  // The field holds a question mark in place of the byte 0x01. Accepting it unchanged must not
  // write that question mark into the personality.
  EXPECT_EQ(m.accept_edit(out, sizeof out), 1);
  EXPECT_FALSE(m.modified()) << "an untouched line keeps its bytes";

  go(m, EditorScreen::text, 1, 0);
  ASSERT_EQ(type_in(m, std::string(40, 'x')), 1);
  EXPECT_EQ(text(m, EditorScreen::text, 1, 0), std::string(FIELD_SIZE, 'x'))
      << "34 characters at most";
  EXPECT_EQ(m.personality().radio_text(1)[FIELD_SIZE], 0);
  ASSERT_EQ(type_in(m, "Shop 7"), 1);
  const uint8_t* line = m.personality().radio_text(1);
  // Compares the whole line with its zeros. The shorter text replaces 34 letters, so the rest of
  // the line must be cleared or old letters would remain behind it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(line), RADIO_TEXT_LINE_SIZE),
            std::string("Shop 7") + std::string(RADIO_TEXT_LINE_SIZE - 6, '\0'));
  EXPECT_EQ(text(m, EditorScreen::text, 0, 0), "Line one");

  // A character beyond the line's room is refused, and the status line says so
  // while the field is open; a backspace makes room again.
  go(m, EditorScreen::text, 3, 0);
  m.begin_edit();
  // Exactly 34 characters fit without a message. A full field is no problem in itself; the refused
  // 35th character is what brings the message.
  for (int i = 0; i < 34; ++i) m.field_insert('y');
  m.edit_problem(out, sizeof out);
  EXPECT_STREQ(out, "");
  m.field_insert('z');
  m.edit_problem(out, sizeof out);
  EXPECT_STREQ(out, "A radio text line holds 34 characters; no more taken");
  EXPECT_EQ(std::string(m.field_text()), std::string(34, 'y'));
  m.field_backspace();
  m.edit_problem(out, sizeof out);
  EXPECT_STREQ(out, "");
  m.cancel_edit();
}

TEST(EditorModel, RowsAreCopiedMovedAndCleared) {
  const Personality original = radio1();
  // Compares the raw bytes of a record, since cell texts can hide a difference: a CCT byte of 2
  // shows as a dash, just as 0 does.
  auto record = [](const Personality& p, int i) {
    return std::string(
        reinterpret_cast<const char*>(p.bytes + OFFSET_CHANNELS + CHANNEL_RECORD_SIZE * i),
        CHANNEL_RECORD_SIZE);
  };
  EditorModel m;
  m.start(original, true);
  go(m, EditorScreen::channels, 0, COLUMN_RX_FREQ);
  EXPECT_EQ(m.paste_row(), 0) << "nothing copied yet";
  ASSERT_EQ(m.copy_row(), 1);
  EXPECT_FALSE(m.modified());
  m.move(1, 0);
  ASSERT_EQ(m.paste_row(), 1);
  EXPECT_EQ(record(m.personality(), 1), record(original, 0));
  // Puts the second row back and leaves the cursor on it, which the moves below start from.
  m.undo();

  ASSERT_EQ(m.move_row(-1), 1);
  EXPECT_EQ(m.row(), 0) << "the cursor goes with the row";
  EXPECT_EQ(record(m.personality(), 0), record(original, 1));
  // Both rows are checked because a move is a swap: the row that gives way must survive in the
  // other place.
  EXPECT_EQ(record(m.personality(), 1), record(original, 0));
  EXPECT_EQ(m.move_row(-1), 0) << "the first row goes no higher";
  ASSERT_EQ(m.move_row(1), 1);
  EXPECT_EQ(m.move_row(1), 0) << "nor the last row lower";
  EXPECT_FALSE(m.modified()) << "moved down again: as it was";

  ASSERT_EQ(m.clear_row(), 1);
  // Clearing sets every byte of the record to zero, and the row stays in the table; the channel
  // count and the other row don't change.
  EXPECT_EQ(record(m.personality(), 1), std::string(CHANNEL_RECORD_SIZE, '\0'));
  EXPECT_EQ(row_texts(m, 1), "0.00000|0.00000|-|-|-|-|-");
  EXPECT_EQ(record(m.personality(), 0), record(original, 0));
  m.set_screen(EditorScreen::options);
  EXPECT_EQ(m.clear_row(), 0) << "rows live on the channel table";
}

TEST(EditorModel, CursorMovesWithinTheScreenAndTabWraps) {
  EditorModel m;
  m.start(radio1(), true);
  m.move(-1, -1);
  EXPECT_EQ(m.row(), 0);
  EXPECT_EQ(m.column(), 0);
  // Steps are cut at the edges, each direction by itself: this ends at row 1 and column 6. Only
  // tab goes on from the last cell to the first.
  m.move(5, 50);
  EXPECT_EQ(m.row(), 1);
  EXPECT_EQ(m.column(), CHANNEL_COLUMNS - 1);
  m.tab(1);
  EXPECT_EQ(m.row(), 0);
  EXPECT_EQ(m.column(), 0) << "from the last cell to the first";
  m.tab(-1);
  EXPECT_EQ(m.row(), 1);
  EXPECT_EQ(m.column(), CHANNEL_COLUMNS - 1);
  m.next_screen();
  EXPECT_EQ(m.screen(), EditorScreen::options);
  m.next_screen();
  EXPECT_EQ(m.screen(), EditorScreen::text);
  m.move(10, 0);
  EXPECT_EQ(m.row(), RADIO_TEXT_LINES - 1);
}

TEST(EditorModel, NewPersonalityIsEmptyAndUnsaved) {
  EditorModel m;
  m.start_new(4, 1);
  EXPECT_TRUE(m.modified()) << "not in any file yet";
  EXPECT_TRUE(m.valid());
  EXPECT_EQ(m.personality().band(), 4);
  EXPECT_EQ(m.personality().channel_count_code(), 1);
  EXPECT_EQ(m.rows(EditorScreen::channels), 8);
  // Builds the expected personality from zeros and the two codes, so comparing all its bytes
  // proves that a new one holds nothing else.
  Personality zero;
  memset(zero.bytes, 0, PERSONALITY_SIZE);
  zero.set_band(4);
  zero.set_channel_count_code(1);
  EXPECT_EQ(memcmp(m.personality().bytes, zero.bytes, PERSONALITY_SIZE), 0);
}

TEST(EditorModel, ChangeOnDiskIsSeen) {
  TempDir dir;
  std::string name = dir.file("RADIO1");
  write_file(name, read_file(RADIO1));
  PosixFileSystem fs;
  EditorModel m;
  m.start(radio1(), true);
  EXPECT_FALSE(m.disk_changed(fs, name.c_str()));
  // radwrite stamps the date into the file.
  std::string stamped = read_file(RADIO1);
  // Changes two bytes and keeps the length, so this is noticed only if the contents are compared.
  stamped[5] = '0';
  stamped[6] = '7';
  write_file(name, stamped);
  EXPECT_TRUE(m.disk_changed(fs, name.c_str()));
  write_file(name, read_file(RADIO1) + "x");
  EXPECT_TRUE(m.disk_changed(fs, name.c_str())) << "another length";
  std::filesystem::remove(name);
  EXPECT_TRUE(m.disk_changed(fs, name.c_str())) << "gone";
  // save_personality writes the file without the model knowing of it. mark_saved must follow a
  // successful save, because both disk_changed and modified are judged by the model's copy of what
  // the file holds.
  ASSERT_EQ(save_personality(fs, name.c_str(), m.personality()), 1);
  m.mark_saved();
  EXPECT_FALSE(m.disk_changed(fs, name.c_str()));
  EXPECT_FALSE(m.modified());

  EditorModel fresh;
  fresh.start_new(2, 0);
  std::string other = dir.file("NEW1");
  // A new personality expects its file to be missing, so here absence is no change, while for the
  // personality read from disk above it was one.
  EXPECT_FALSE(fresh.disk_changed(fs, other.c_str()));
  write_file(other, "");
  EXPECT_TRUE(fresh.disk_changed(fs, other.c_str())) << "made by someone else meanwhile";
}

}  // namespace
