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
  EXPECT_EQ(at(STATUS_ROW, 0, 80), std::string(80, ' ')) << "nothing to say of a valid personality";
}

TEST_F(EditorScreenTest, RefusedCellIsMarkedAndItsMessageIsOnTheStatusLine) {
  Personality p = radio1();
  p.channel(1).set_rx_freq(159.0131);
  m.start(p, true);
  draw();
  EXPECT_EQ(at(7, 19, 11), "159.01310 !");
  EXPECT_EQ(attr(7, 19), BAD_ATTR);
  EXPECT_EQ(attr(7, 29), BAD_ATTR);
  // The cursor is elsewhere: the first problem of the personality is shown.
  EXPECT_EQ(at(STATUS_ROW, 0, 40), "channel 2: receive frequency 159.01310 M");
  m.move(1, 1);
  draw();
  EXPECT_EQ(attr(7, 19), TITLE_ATTR) << "the cursor on a refused cell";
  EXPECT_EQ(at(STATUS_ROW, 0, 40), "channel 2: receive frequency 159.01310 M");
  draw("Saved RADIO1.");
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
  EXPECT_EQ(at(STATUS_ROW, 0, 58), "channel 1: receive frequency 151.62530 MHz is not a whole ");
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
  EXPECT_EQ(at(13, 4, 38), "Line 1 is empty: the personality has n");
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
