// The editor's screen through the headless kit: what each screen shows where, the
// cursor, the marks of refused cells, the list box and the question boxes.
#include "edit/editor_screen.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "screen/screen.h"
#include "testing/fixtures.h"
#include "testing/headless_kit.h"
#include "testing/program_file_system.h"
#include "testing/temp_dir.h"

namespace {

// Where the status and the key line lie on the kit's 25-row display.
constexpr int STATUS_ROW = HeadlessKit::ROWS - 2;
constexpr int HELP_ROW = HeadlessKit::ROWS - 1;

const std::string RADIO1 = fixture_path("RADIO1");

Personality radio1() {
  Personality p;
  std::string bytes = read_file(RADIO1);
  memcpy(p.bytes, bytes.data(), PERSONALITY_SIZE);
  return p;
}

// The editor drawn on the headless display, with the screen taken over for the test.
class EditorScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(screen_open(&kit, fs, "pered"), 1);
    main = SCREEN_IMAGE;
    m.start(radio1(), true);
  }
  void TearDown() override { screen_close(); }
  void draw(const char* status = "") { editor_draw(m, kit, main, "RADIO1", status); }
  std::string at(int row, int column, int width) const {
    return kit.text(row, column, column + width);
  }
  uint8_t attr(int row, int column) const { return kit.display[row][column].attr; }

  HeadlessKit kit;
  ProgramFileSystem fs;
  WindowId main = NO_WINDOW;
  EditorModel m;
};

TEST_F(EditorScreenTest, ChannelTableAsTheReportShowsItWithTheCursorOnTheFirstCell) {
  draw();
  EXPECT_EQ(at(0, 0, 16), " pered  RADIO1  ");
  EXPECT_EQ(attr(0, 3), TITLE_ATTR);
  EXPECT_EQ(at(2, 46, 30), "VHF 150 - 174, 2 Channel Radio");
  EXPECT_EQ(at(2, 25, 10), " Channels ");
  EXPECT_EQ(attr(2, 27), CURSOR_ATTR) << "the tab of the screen shown";
  EXPECT_EQ(attr(2, 3), LABEL_ATTR);
  EXPECT_EQ(at(5, 0, 65), "   Ch  Freq        Freq        Squelch  Squelch  STE   STE   CCT ");
  EXPECT_EQ(at(6, 0, 65), "    1  151.62500   151.62500   023      I047     On    -     On  ");
  EXPECT_EQ(at(7, 0, 65), "    2  154.10000   159.01250   100.0    67.00    -     On    -   ");
  EXPECT_EQ(at(8, 0, 80), std::string(80, ' ')) << "two rows for a two-channel radio";
  EXPECT_EQ(attr(6, 7), CURSOR_ATTR);
  EXPECT_EQ(attr(6, 16), CURSOR_ATTR);
  EXPECT_EQ(attr(6, 19), CELL_ATTR);
  EXPECT_EQ(kit.cursor.row, 6);
  EXPECT_EQ(kit.cursor.column, 7);
  EXPECT_EQ(at(HELP_ROW, 0, 16), "F1 Help F2 Save ");
  // A valid personality; its channel 1 transmits 023 and listens for 023 inverted.
  EXPECT_EQ(at(STATUS_ROW, 0, 80),
            "channel 1: transmits 023 normal, receives 023 inverted on the air               ");
  EXPECT_EQ(at(STATUS_ROW - 1, 0, 80), std::string(80, ' '));
}

TEST_F(EditorScreenTest, RefusedCellIsMarkedAndItsMessageIsOnTheStatusLine) {
  Personality p = radio1();
  p.channel(1).set_rx_freq(159.0131);
  m.start(p, true);
  draw();
  EXPECT_EQ(at(7, 19, 11), "159.01310 !");
  EXPECT_EQ(attr(7, 19), BAD_ATTR);
  EXPECT_EQ(attr(7, 29), BAD_ATTR);
  // The cursor is elsewhere: the first problem of the personality is shown, on two rows
  // broken at a blank as it is longer than one.
  EXPECT_EQ(at(STATUS_ROW - 1, 0, 80),
            "channel 2: receive frequency 159.01310 MHz is not a whole number of 5 kHz or    ");
  EXPECT_EQ(at(STATUS_ROW, 0, 16), "6.25 kHz steps  ");
  m.move(1, 1);
  draw();
  EXPECT_EQ(attr(7, 19), TITLE_ATTR) << "the cursor on a refused cell";
  EXPECT_EQ(at(STATUS_ROW - 1, 0, 40), "channel 2: receive frequency 159.01310 M");
  draw("Saved RADIO1.");
  EXPECT_EQ(at(STATUS_ROW - 1, 0, 80), std::string(80, ' ')) << "a short message takes one row";
  EXPECT_EQ(at(STATUS_ROW, 0, 14), "Saved RADIO1. ") << "news of a key first";
}

TEST_F(EditorScreenTest, FieldIsTypedInPlaceWithTheCursorInIt) {
  m.move(0, COLUMN_RX_FREQ);
  m.begin_edit();
  m.field_move(-2);
  draw();
  EXPECT_EQ(at(6, 19, 11), "151.625    ");
  EXPECT_EQ(attr(6, 19), FIELD_ATTR);
  EXPECT_EQ(attr(6, 29), FIELD_ATTR);
  // The field keeps to its cell: the next one's first character is its own.
  EXPECT_NE(attr(6, 31), FIELD_ATTR);
  EXPECT_EQ(at(6, 31, 3), "023");
  EXPECT_EQ(kit.cursor.row, 6);
  EXPECT_EQ(kit.cursor.column, 19 + 5);
  EXPECT_EQ(at(HELP_ROW, 0, 13), " Enter Accept");
  m.field_end();
  m.field_insert('3');
  draw();
  EXPECT_EQ(at(STATUS_ROW - 1, 0, 58), "channel 1: receive frequency 151.62530 MHz is not a whole ");
  // Typed past the cell's width, the field scrolls within it.
  for (char c : std::string("1234")) m.field_insert(c);
  draw();
  EXPECT_EQ(at(6, 19, 11), "1.62531234 ");
  EXPECT_EQ(kit.cursor.column, 19 + 10);
  EXPECT_EQ(at(6, 31, 3), "023");
}

TEST_F(EditorScreenTest, SquelchListBesideTheCellWithTheSelectionAndWhatWasTyped) {
  m.move(0, COLUMN_TX_SQUELCH);
  m.begin_edit();
  m.list_type('I');
  m.list_type('0');
  m.list_type('4');
  draw();
  // The box in the colours of the message box: its frame, title and typed line.
  EXPECT_EQ(kit.display[3][40].ch, 0xDA);
  EXPECT_EQ(attr(3, 40), BORDER_ATTR);
  EXPECT_EQ(at(4, 42, 16), "Transmit squelch");
  EXPECT_EQ(at(5, 42, 9), "Type: I04");
  EXPECT_EQ(kit.cursor.row, 5);
  EXPECT_EQ(kit.cursor.column, 42 + 9);
  // I04 first begins I047, the inverted 023, selected in the middle of the box.
  int selected_row = -1;
  for (int r = 6; r < 6 + 13; ++r) {
    if (attr(r, 42) == CURSOR_ATTR) selected_row = r;
  }
  ASSERT_GE(selected_row, 0);
  EXPECT_EQ(at(selected_row, 41, 26), " I047   code 023 inverted ");
  EXPECT_EQ(at(6 + 13, 42, 10), "157 of 260");
  EXPECT_EQ(at(6, 31, 9), "023      ") << "the cell stays in sight";
}

// A UHF receive list: the codes by their meaning on the air beside the cell, the report's
// text in the note, and on the status line what the selection is on the air.
TEST_F(EditorScreenTest, UhfReceiveListShowsCodesAsOnTheAir) {
  Personality p = radio1();
  p.set_band(4);
  m.start(p, true);
  m.move(0, COLUMN_RX_SQUELCH);
  m.begin_edit();
  for (char c : std::string("023")) m.list_type(c);
  draw();
  EXPECT_EQ(kit.display[3][47].ch, 0xDA);
  EXPECT_EQ(kit.display[3][79].ch, 0xBF) << "the box ends at the screen's edge";
  EXPECT_EQ(at(4, 49, 26), "Receive squelch on the air");
  int selected_row = -1;
  for (int r = 6; r < 6 + 13; ++r) {
    if (attr(r, 49) == CURSOR_ATTR) selected_row = r;
  }
  ASSERT_GE(selected_row, 0);
  EXPECT_EQ(at(selected_row, 48, 31), " 023    023 normal (report 047)");
  EXPECT_EQ(at(6, 40, 4), "047 ") << "the cell's text stays in sight";
  EXPECT_EQ(at(STATUS_ROW, 0, 61),
            "023 normal on the air: the cell and the report show it as 047");
  char message[EDITOR_MESSAGE_SIZE];
  ASSERT_EQ(m.accept_edit(message, sizeof message), 1) << message;
  draw();
  EXPECT_EQ(at(6, 40, 4), "047 ");
  EXPECT_EQ(at(STATUS_ROW, 0, 70),
            "channel 1 receives 023 normal on the air (the report shows 047 for it)");
}

TEST_F(EditorScreenTest, OptionsAndTextScreens) {
  m.set_screen(EditorScreen::options);
  draw();
  EXPECT_EQ(at(5, 4, 40), "Band                      VHF 150 - 174 ");
  EXPECT_EQ(at(6, 4, 40), "Channel count             2 Channel Radi");
  EXPECT_EQ(at(7, 4, 36), "Carrier control timer     1.5 mins  ");
  EXPECT_EQ(at(8, 4, 30), "Flash display lights      Yes ");
  EXPECT_EQ(at(9, 4, 30), "Flash channel lights      No  ");
  EXPECT_EQ(at(12, 4, 42), "Last used: 06/14/91, radio software 1.2   ");
  EXPECT_EQ(attr(5, 30), CURSOR_ATTR);
  EXPECT_EQ(at(HELP_ROW, 0, 60), " F1 Help  F2 Save  F3 Screen  F4 Undo  Enter Edit  F10 Quit ");

  Personality p = radio1();
  memset(p.radio_text(0), 0, RADIO_TEXT_LINE_SIZE);
  m.start(p, true);
  m.set_screen(EditorScreen::text);
  m.move(1, 0);
  draw();
  EXPECT_EQ(at(5, 4, 20), "Line 1              ");
  EXPECT_EQ(at(6, 4, 14), "Line 2   two  ");
  EXPECT_EQ(attr(6, 13), CURSOR_ATTR);
  EXPECT_EQ(at(13, 4, 52), "Line 1 is empty: the personality has no radio text, ");
  EXPECT_EQ(at(14, 4, 28), "whatever lines 2 to 7 hold. ");
}

TEST_F(EditorScreenTest, MonochromeDisplayShowsCursorAndFieldInReverseVideo) {
  kit.mode = VIDEO_MODE_MONOCHROME;
  m.move(0, COLUMN_TX_FREQ);
  draw();
  EXPECT_EQ(attr(6, 7), MONOCHROME_ATTR);
  EXPECT_EQ(attr(0, 3), MONOCHROME_ATTR);
  m.begin_edit();
  draw();
  EXPECT_EQ(attr(6, 7), MONOCHROME_ATTR);
  EXPECT_EQ(attr(6, 40), CELL_ATTR);
}

}  // namespace

namespace {

// The words of `text`, split at blanks and at the box frame's characters.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ' ' || static_cast<unsigned char>(c) >= 0x80) {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

// True when every word of `text` is on rows [from, to) of the display, whole and in
// order (other words may come between: a box's text lies over the screen under it).
bool shows_whole(const HeadlessKit::Display& d, int from, int to, const std::string& text) {
  std::string all;
  for (int r = from; r < to; ++r) all += HeadlessKit::text_of(d, r) + " ";
  std::vector<std::string> shown = words(all);
  size_t at = 0;
  for (const std::string& w : words(text)) {
    while (at < shown.size() && shown[at] != w) ++at;
    if (at == shown.size()) return false;
    ++at;
  }
  return true;
}

const char CHANNEL_KEYS[] =
    "F1 Help F2 Save F3 Screen F4 Undo F5 Copy F6 Paste F7/8 Move F9 Clear F10 Quit";
const char OTHER_KEYS[] = "F1 Help  F2 Save  F3 Screen  F4 Undo  Enter Edit  F10 Quit";
const char FIELD_KEYS[] = "Enter Accept  Esc Cancel  Left/Right/Home/End Move  Backspace/Del Delete";
const char LIST_KEYS[] = "Up/Down/PgUp/PgDn Choose  type a value or its start  Enter Accept  Esc Cancel";

// Every screen, field, list and box of the editor on a terminal of 80 columns and 24
// rows: the key line on the last row, whole; the status and every text whole; the last
// channel row of a 16-channel radio in sight above the status.
TEST(EditorAt80By24, EveryScreenListAndBoxShowsItsTextsWhole) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    const char* marker;  // the refresh judged is the last one showing this ("" the last)
    const char* key_line;
    std::vector<std::string> texts;
  };
  const std::string long_problem =
      "channel 2: receive frequency 159.01310 MHz is not a whole number of 5 kHz or 6.25 "
      "kHz steps";
  const Case cases[] = {
      {"channel table", {}, "", CHANNEL_KEYS, {"16 151.62500"}},
      {"frequency field", {PC_KEY_DOWN, '1', '5', '8', '.'}, "", FIELD_KEYS, {"158."}},
      {"receive squelch list",
       {PC_KEY_DOWN, PC_KEY_RIGHT, PC_KEY_RIGHT, PC_KEY_RIGHT, PC_KEY_ENTER},
       "",
       LIST_KEYS,
       {"Receive squelch", "Type:", "of 260"}},
      {"a check's long message",
       {PC_KEY_DOWN, PC_KEY_RIGHT, '1', '5', '9', '.', '0', '1', '3', '1', PC_KEY_ENTER,
        PC_KEY_UP},
       "",
       CHANNEL_KEYS,
       {long_problem}},
      {"a UHF receive squelch list, by the codes on the air",
       {PC_KEY_F3, PC_KEY_ENTER, 'U', 'H', 'F', ' ', '4', '5', PC_KEY_ENTER, PC_KEY_F3, PC_KEY_F3,
        PC_KEY_RIGHT, PC_KEY_RIGHT, PC_KEY_RIGHT, PC_KEY_ENTER, '0', '2', '3'},
       "",
       LIST_KEYS,
       {"Receive squelch on the air", "Type: 023", "023 normal (report 047)",
        "023 normal on the air: the cell and the report show it as 047"}},
      {"a UHF receive code cell",
       {PC_KEY_F3, PC_KEY_ENTER, 'U', 'H', 'F', ' ', '4', '5', PC_KEY_ENTER, PC_KEY_F3, PC_KEY_F3,
        PC_KEY_RIGHT, PC_KEY_RIGHT, PC_KEY_RIGHT, PC_KEY_ENTER, '0', '2', '3', PC_KEY_ENTER},
       "",
       CHANNEL_KEYS,
       {"channel 1 receives 023 normal on the air (the report shows 047 for it)"}},
      {"options and the band list",
       {PC_KEY_F3, PC_KEY_ENTER},
       "",
       LIST_KEYS,
       {"Band", "Channel count", "Flash channel lights", "VHF 150 - 174"}},
      {"radio text with line 1 emptied",
       {PC_KEY_F3, PC_KEY_F3, PC_KEY_ENTER, PC_KEY_HOME, PC_KEY_DELETE, PC_KEY_DELETE,
        PC_KEY_DELETE, PC_KEY_DELETE, PC_KEY_DELETE, PC_KEY_DELETE, PC_KEY_DELETE,
        PC_KEY_DELETE, PC_KEY_ENTER},
       "",
       OTHER_KEYS,
       {"Line 1 is empty: the personality has no radio text, whatever lines 2 to 7 hold."}},
      {"help", {PC_KEY_F1}, "Arrows,", CHANNEL_KEYS, {EDITOR_HELP, "Press enter to continue."}},
      {"quit with changes",
       {PC_KEY_F9, PC_KEY_F10},
       "Quit and",
       CHANNEL_KEYS,
       {"The changes to RADIO1 are not saved. Quit and lose them? (N returns; F2 saves.)",
        "Press 'Y' to continue, 'N' to return."}},
      {"save refused by the check",
       {PC_KEY_DOWN, PC_KEY_RIGHT, '1', '5', '9', '.', '0', '1', '3', '1', PC_KEY_ENTER,
        PC_KEY_F2},
       "Save it",
       CHANNEL_KEYS,
       {"radwrite would refuse this personality: " + long_problem + " Save it all the same?"}},
  };
  for (const Case& c : cases) {
    HeadlessKit kit;
    kit.screen_rows = 24;
    kit.fill_display_with_pattern();
    ProgramFileSystem fs;
    ASSERT_EQ(screen_open(&kit, fs, "pered"), 1);
    Personality p = radio1();
    p.set_channel_count_code(2);  // 16 channels: the tallest table
    p.channel(15).set_tx_freq(151.625);
    EditorModel m;
    m.start(p, true);
    for (int key : c.keys) kit.keys.push_back(key);
    editor_run(m, fs, kit, SCREEN_IMAGE, "RADIO1");
    screen_close();
    const HeadlessKit::Display* judged = nullptr;
    for (const HeadlessKit::Display& d : kit.refreshes) {
      if (c.marker[0] == '\0' || shows_whole(d, 0, 24, c.marker)) judged = &d;
    }
    ASSERT_NE(judged, nullptr) << c.what;
    // Not its last cell, which a terminal could scroll on.
    std::string last_row = HeadlessKit::text_of(*judged, 23, 0, 79);
    while (!last_row.empty() && last_row.back() == ' ') last_row.pop_back();
    while (!last_row.empty() && last_row.front() == ' ') last_row.erase(0, 1);
    EXPECT_EQ(last_row, c.key_line) << c.what;
    for (const std::string& text : c.texts) {
      EXPECT_TRUE(shows_whole(*judged, 0, 23, text)) << c.what << ": " << text;
    }
    EXPECT_EQ(HeadlessKit::text_of(*judged, 24), HeadlessKit::text_of(kit.display, 24))
        << c.what << ": nothing below the terminal's last row";
  }
}

}  // namespace
