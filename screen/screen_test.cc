// Tests of the message box on the headless kit (what the technician would see, cell by
// cell) and of the run without a screen (lines on standard error, keys from standard input).
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/headless_kit.h"
#include "testing/memory_file_system.h"

namespace {

using Display = HeadlessKit::Display;

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit.fill_display_with_pattern();
    before = kit.display;
    ASSERT_EQ(screen_open(&kit, fs, "radread"), 1);
  }
  void TearDown() override { screen_close(); }

  // Cells of the display outside the box rows [10, 10 + rows) and columns [10, 70]
  // that differ from the user's screen.
  int changed_outside_box(const Display& d, int rows) const {
    int changed = 0;
    for (int r = 0; r < HeadlessKit::ROWS; ++r) {
      for (int c = 0; c < HeadlessKit::COLUMNS; ++c) {
        bool inside = r >= 10 && r < 10 + rows && c >= 10 && c <= 70;
        if (!inside && !(d[r][c] == before[r][c])) ++changed;
      }
    }
    return changed;
  }

  // Checks the single-line frame of a box of `rows` rows on the display, in attr.
  void expect_frame(int rows, uint8_t attr) {
    const Display& d = kit.display;
    int bottom = 10 + rows - 1;
    EXPECT_EQ(d[10][10].ch, 0xDA);
    EXPECT_EQ(d[10][70].ch, 0xBF);
    EXPECT_EQ(d[bottom][10].ch, 0xC0);
    EXPECT_EQ(d[bottom][70].ch, 0xD9);
    for (int c = 11; c < 70; ++c) {
      EXPECT_EQ(d[10][c].ch, 0xC4) << "top edge, column " << c;
      EXPECT_EQ(d[bottom][c].ch, 0xC4) << "bottom edge, column " << c;
    }
    for (int r = 11; r < bottom; ++r) {
      EXPECT_EQ(d[r][10].ch, 0xB3) << "left edge, row " << r;
      EXPECT_EQ(d[r][70].ch, 0xB3) << "right edge, row " << r;
    }
    for (int c = 10; c <= 70; ++c) {
      EXPECT_EQ(d[10][c].attr, attr);
      EXPECT_EQ(d[bottom][c].attr, attr);
    }
    for (int r = 10; r <= bottom; ++r) {
      EXPECT_EQ(d[r][10].attr, attr);
      EXPECT_EQ(d[r][70].attr, attr);
    }
  }

  HeadlessKit kit;
  MemoryFileSystem fs;
  Display before{};
};

TEST_F(ScreenTest, OpenTurnsEchoOffAndCloseGivesTheScreenBackAsFound) {
  EXPECT_FALSE(kit.echo);
  EXPECT_TRUE(kit.newline);
  kit.keys = {'x'};
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Invalid file name.", MSG_CONTINUE));
  EXPECT_NE(kit.display, before);
  screen_close();
  EXPECT_TRUE(kit.echo);
  EXPECT_FALSE(kit.newline);
  EXPECT_EQ(kit.display, before);
  EXPECT_EQ(kit.cursor, (HeadlessKit::Cursor{23, 5}));
  EXPECT_EQ(kit.live_windows(), 0);
  // Closed: nothing more is shown.
  EXPECT_FALSE(message_box(MESSAGE_ATTR, "Late.", MSG_STAND_BY));
}

struct Geometry {
  const char* text;
  const char* text2;
  int column;  // window column of both text lines
  int rows;
};

TEST_F(ScreenTest, BoxGeometryCentresByTheFirstTextAndStaysInsideItsWindow) {
  const Geometry cases[] = {
      {"Press enter to continue.", nullptr, 18, 7},
      {"12345678901234567890123456789012345678901234567890", nullptr, 5, 7},
      {"", nullptr, 30, 7},
      {"Failed to Restore initialized Comm Port.", "   ERROR:  Interrupts still active     ", 10, 8},
      {"Odd length text", "A longer second line than the first", 23, 8},
  };
  for (const Geometry& g : cases) {
    SCOPED_TRACE(g.text);
    ASSERT_TRUE(message_box(MESSAGE_ATTR, g.text, MSG_STAND_BY, g.text2));
    const Display& d = kit.display;
    expect_frame(g.rows, BORDER_ATTR);
    EXPECT_EQ(changed_outside_box(d, g.rows), 0);

    std::string text = g.text;
    std::string row2 = kit.text(12, 11, 70);
    std::string expected2(59, ' ');
    expected2.replace(static_cast<size_t>(g.column - 1), text.size(), text);
    EXPECT_EQ(row2, expected2);
    for (size_t i = 0; i < text.size(); ++i) EXPECT_EQ(d[12][10 + g.column + i].attr, MESSAGE_ATTR);

    std::string expected3(59, ' ');
    if (g.text2 != nullptr) expected3.replace(static_cast<size_t>(g.column - 1), strlen(g.text2), g.text2);
    EXPECT_EQ(kit.text(13, 11, 70), expected3);

    int prompt_row = 10 + (g.rows == 8 ? 5 : 4);
    EXPECT_EQ(kit.text(prompt_row, 10 + 22, 10 + 22 + 16), "Please Stand By.");
    // The cursor stands just after the prompt.
    EXPECT_EQ(kit.cursor, (HeadlessKit::Cursor{prompt_row, 10 + 22 + 16}));
    // Every other row inside the frame is blank.
    for (int r = 11; r < 10 + g.rows - 1; ++r) {
      if (r == 12 || r == 13 || r == prompt_row) continue;
      EXPECT_EQ(kit.text(r, 11, 70), std::string(59, ' ')) << "row " << r;
    }
    EXPECT_EQ(kit.live_windows(), 2) << "the box window is deleted";
  }
}

struct TypeCase {
  int type;
  const char* prompt;
  int column;
  bool beeps;
  bool waits;
};

TEST_F(ScreenTest, EachTypeShowsItsPromptBeepsAndWaitsAsItShould) {
  const TypeCase cases[] = {
      {MSG_CONTINUE, "Press enter to continue.", 17, true, true},
      {MSG_STAND_BY, "Please Stand By.", 22, false, false},
      {MSG_CHOICE, "Please enter choice.", 22, true, false},
      {MSG_CONFIRM, "Press 'Y' to continue, 'N' to return.", 12, true, false},
      {7, "Please Stand By.", 22, false, false},
      {-1, "Please Stand By.", 22, false, false},
  };
  for (const TypeCase& t : cases) {
    SCOPED_TRACE(t.type);
    kit.events.clear();
    // A function key is one keystroke: the second key must stay unread.
    kit.keys = {KEY_EXTENDED + 0x3B, 'z'};
    ASSERT_TRUE(message_box(MESSAGE_ATTR, "Problem writing to radio.", t.type));
    std::string prompt = t.prompt;
    EXPECT_EQ(kit.text(14, 10 + t.column, 10 + t.column + static_cast<int>(prompt.size())), prompt);
    EXPECT_EQ(kit.display[14][10 + t.column].attr, MESSAGE_ATTR);
    std::vector<std::string> expected;
    if (t.beeps) expected.push_back("bell");
    expected.push_back("refresh");
    // A box that waits first drops what was typed before it showed.
    if (t.waits) expected.insert(expected.end(), {"discard", "key"});
    EXPECT_EQ(kit.events, expected);
    EXPECT_EQ(kit.keys.size(), t.waits ? 1u : 2u);
  }
}

TEST_F(ScreenTest, TypeSevenIsExactlyTypeOne) {
  kit.events.clear();
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Beginning radio handshake sequence.", MSG_STAND_BY));
  Display stand_by = kit.display;
  HeadlessKit::Cursor cursor = kit.cursor;
  auto events = kit.events;
  kit.events.clear();
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Beginning radio handshake sequence.", 7));
  EXPECT_EQ(kit.display, stand_by);
  EXPECT_EQ(kit.cursor, cursor);
  EXPECT_EQ(kit.events, events);
}

TEST_F(ScreenTest, MonochromeFrameIsReverseVideoAndTextKeepsItsAttribute) {
  screen_close();
  kit.mode = VIDEO_MODE_MONOCHROME;
  ASSERT_EQ(screen_open(&kit, fs, "radwrite"), 1);
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Verifying.", MSG_STAND_BY));
  expect_frame(7, MONOCHROME_ATTR);
  EXPECT_EQ(kit.display[12][10 + 25].attr, MESSAGE_ATTR);
  EXPECT_EQ(kit.display[14][10 + 22].attr, MESSAGE_ATTR);

  struct { uint8_t in, mono, colour; } attrs[] = {
      {0x4F, 0x70, 0x4F}, {0x0E, 0x0E, 0x0E}, {0x10, 0x70, 0x10}, {0x8F, 0x8F, 0x8F}, {0xF0, 0x70, 0xF0}};
  for (auto a : attrs) EXPECT_EQ(set_window_attr(SAVE_WINDOW, a.in), a.mono) << int(a.in);
  kit.mode = 3;
  for (auto a : attrs) EXPECT_EQ(set_window_attr(SAVE_WINDOW, a.in), a.colour) << int(a.in);
}

TEST_F(ScreenTest, SecondBoxShowsAloneOverTheRestoredBackground) {
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Failed to Restore initialized Comm Port.", MSG_STAND_BY,
                          "   ERROR:  Interrupts still active     "));
  // The first box stays on the display after message_box returns.
  EXPECT_EQ(kit.text(13, 20, 29), "   ERROR:");
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Verifying.", MSG_STAND_BY));
  const Display& d = kit.display;
  expect_frame(7, BORDER_ATTR);
  EXPECT_EQ(kit.text(12, 11, 70), std::string(24, ' ') + "Verifying." + std::string(25, ' '));
  EXPECT_EQ(kit.text(13, 11, 70), std::string(59, ' '));
  // Row 17, the first box's bottom edge, shows the user's screen again.
  EXPECT_EQ(changed_outside_box(d, 7), 0);
  EXPECT_EQ(d[17], before[17]);
}

TEST_F(ScreenTest, TextsBeyondTheLimitsNeverWriteOutsideTheBox) {
  std::string sixty_one(61, 'W');
  std::string seventy(70, 'L');
  ASSERT_TRUE(message_box(MESSAGE_ATTR, sixty_one.c_str(), MSG_STAND_BY, seventy.c_str()));
  // The second text, a word longer than a row, is broken at the frame.
  EXPECT_EQ(changed_outside_box(kit.display, 9), 0);
  EXPECT_EQ(kit.text(13, 10, 70), std::string(60, 'L'));
  EXPECT_EQ(kit.text(14, 10, 20), std::string(10, 'L'));
  // A 61-character text starts on the frame's left edge and runs on into the next row.
  EXPECT_EQ(kit.text(12, 10, 71), sixty_one);
  ASSERT_TRUE(message_box(MESSAGE_ATTR, seventy.c_str(), MSG_STAND_BY));
  EXPECT_EQ(changed_outside_box(kit.display, 7), 0);
  EXPECT_EQ(kit.text(12).find('L'), std::string::npos) << "starts left of the window: not written";
}

TEST_F(ScreenTest, NoBoxWindowMeansNothingShownNoBeepNoWait) {
  kit.fail_creates = 1;
  kit.events.clear();
  kit.keys = {'x'};
  EXPECT_FALSE(message_box(MESSAGE_ATTR, "Must specify filename", MSG_CONTINUE));
  EXPECT_TRUE(kit.events.empty());
  EXPECT_EQ(kit.display, before);
  EXPECT_EQ(kit.keys.size(), 1u);
}

TEST_F(ScreenTest, DrawBoxDoubleLineAndTheRightEdgeRule) {
  WindowId w = kit.create_window(4, 6, 0, 0);
  draw_box(w, BORDER_ATTR, 1, 0, 3, 0, 5);
  kit.refresh(w);
  EXPECT_EQ(kit.display[0][0].ch, 0xC9);
  EXPECT_EQ(kit.display[0][1].ch, 0xCD);
  EXPECT_EQ(kit.display[0][5].ch, 0xBB);
  EXPECT_EQ(kit.display[1][0].ch, 0xBA);
  EXPECT_EQ(kit.display[1][5].ch, 0xBA);
  EXPECT_EQ(kit.display[3][0].ch, 0xC8);
  EXPECT_EQ(kit.display[3][5].ch, 0xBC);
  EXPECT_EQ(kit.display[2][3], (HeadlessKit::Cell{' ', 7})) << "inside stays blank";
  // With right = 0 only the left edge is drawn between the corners.
  WindowId narrow = kit.create_window(3, 3, 5, 0);
  draw_box(narrow, BORDER_ATTR, 0, 0, 2, 0, 0);
  kit.refresh(narrow);
  EXPECT_EQ(kit.display[6][0].ch, 0xB3);
  EXPECT_EQ(kit.display[6][1].ch, ' ');
  kit.delete_window(w);
  kit.delete_window(narrow);
}

TEST_F(ScreenTest, ProgressFillsTheEmptyRowAndMovesNothingElse) {
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Reading radio.", MSG_STAND_BY));
  Display shown = kit.display;
  HeadlessKit::Cursor cursor = kit.cursor;
  kit.events.clear();
  ASSERT_TRUE(message_progress(256, 512));
  EXPECT_EQ(kit.events, std::vector<std::string>{"refresh"});
  for (int r = 0; r < HeadlessKit::ROWS; ++r) {
    if (r == 15) continue;
    EXPECT_EQ(kit.display[r], shown[r]) << "row " << r;
  }
  EXPECT_EQ(kit.cursor, cursor);
  std::string bar = std::string(20, '\xDB') + std::string(20, '\xB0') + "  50%";
  EXPECT_EQ(kit.text(15, 20, 20 + static_cast<int>(bar.size())), bar);
  EXPECT_EQ(kit.display[15][10], shown[15][10]);
  EXPECT_EQ(kit.display[15][70], shown[15][70]);

  ASSERT_TRUE(message_progress(600, 512));
  EXPECT_EQ(kit.text(15, 20, 65), std::string(40, '\xDB') + " 100%");
  EXPECT_FALSE(message_progress(1, 0));

  // With a second line the empty row is row 6 of the box.
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Writing radio.", MSG_STAND_BY, "Line"));
  ASSERT_TRUE(message_progress(1, 16));
  EXPECT_EQ(kit.text(16, 20, 23), "\xDB\xDB\xB0");
  expect_frame(8, BORDER_ATTR);
  EXPECT_EQ(changed_outside_box(kit.display, 8), 0);

  // Only a stand-by box gets a bar.
  kit.keys = {13};
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Problem writing to radio.", MSG_CONTINUE));
  size_t refreshes = kit.refreshes.size();
  EXPECT_FALSE(message_progress(1, 2));
  EXPECT_EQ(kit.refreshes.size(), refreshes);
}

TEST(ScreenWithoutTerminal, BoxesAreLinesOnStandardErrorAndKeysComeFromStandardInput) {
  MemoryFileSystem fs;
  fs.input = "x\nN";
  ASSERT_EQ(screen_open(nullptr, fs, "radread"), 0);
  EXPECT_TRUE(message_box(MESSAGE_ATTR, "File exists. Press 'Y' to overwrite, 'N' to quit.", MSG_STAND_BY));
  EXPECT_FALSE(message_progress(3, 16));
  // A continue box does not wait: no input is read.
  EXPECT_TRUE(message_box(MESSAGE_ATTR, "Failed to Restore initialized Comm Port.", MSG_CONTINUE,
                          "   ERROR:  Interrupts still active     "));
  EXPECT_TRUE(message_box(MESSAGE_ATTR, "Pick one\x1b[2J", MSG_CONFIRM));
  EXPECT_TRUE(message_box(MESSAGE_ATTR, "", MSG_STAND_BY));
  EXPECT_EQ(fs.input_read(), 0u);
  EXPECT_EQ(fs.error,
            "radread: File exists. Press 'Y' to overwrite, 'N' to quit.\n"
            "radread: Failed to Restore initialized Comm Port.\n"
            "radread: ERROR:  Interrupts still active\n"
            "radread: Pick one?[2J\n"
            "radread: Press 'Y' to continue, 'N' to return.\n");
  for (char c : fs.error) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
  EXPECT_EQ(read_key(), 'x');
  EXPECT_EQ(read_key(), 13);
  EXPECT_EQ(read_key(), 'N');
  EXPECT_EQ(read_key(), KEY_END_OF_INPUT);
  EXPECT_EQ(read_key(), KEY_END_OF_INPUT);
  screen_close();
}

TEST(ScreenWithoutTerminal, AKitThatCannotTakeTheDisplayLeavesTheRunWithoutAScreen) {
  MemoryFileSystem fs;
  HeadlessKit kit;
  kit.fail_initialise = true;
  EXPECT_EQ(screen_open(&kit, fs, "radwrite"), 0);
  EXPECT_TRUE(message_box(MESSAGE_ATTR, "Verifying.", MSG_STAND_BY));
  beep();
  screen_close();
  EXPECT_TRUE(kit.events.empty());
  EXPECT_EQ(fs.error, "radwrite: Verifying.\n");
}

}  // namespace

namespace {

// A second text with a line end fills two rows under the first; a row longer
// than the room to the frame is cut there, and the frame stays whole.
TEST_F(ScreenTest, SecondTextWrapsWithinTheFrame) {
  const int column = 30 - 31 / 2;  // window column of the texts
  // The reason a port cannot be had, longer than a row: broken at a blank, no
  // word lost at the frame.
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Failed to initialize Comm Port.", MSG_STAND_BY,
                          "COM1 is /dev/ttyNONE: no such device (set RADIO_COM1 to the adapter, "
                          "e.g. /dev/ttyUSB0)"));
  expect_frame(9, BORDER_ATTR);
  EXPECT_EQ(changed_outside_box(kit.display, 9), 0);
  EXPECT_EQ(kit.text(13, 10 + column, 70), "COM1 is /dev/ttyNONE: no such device (set    ");
  EXPECT_EQ(kit.text(14, 10 + column, 70), "RADIO_COM1 to the adapter, e.g. /dev/ttyUSB0)");
  EXPECT_EQ(kit.text(16, 10 + 22, 10 + 22 + 16), "Please Stand By.");

  // A line end breaks a row; a row too long breaks again.
  const std::string long_row = "COM1 = /dev/ttyUSB9: no such device (set RADIO_COM1 to the adapter)";
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Failed to initialize Comm Port.", MSG_STAND_BY,
                          (long_row + "\nsecond row").c_str()));
  expect_frame(10, BORDER_ATTR);
  EXPECT_EQ(kit.text(13, 10 + column, 70), "COM1 = /dev/ttyUSB9: no such device (set     ");
  EXPECT_EQ(kit.text(14, 10 + column, 10 + column + 26), "RADIO_COM1 to the adapter)");
  EXPECT_EQ(kit.text(15, 10 + column, 10 + column + 10), "second row");

  // One that would take more than four rows under a short first text starts at
  // the left edge; every word of it is on the screen.
  std::string many;
  for (int i = 0; i < 14; ++i) many += "word" + std::to_string(i) + " and ";
  many += "end";
  ASSERT_LE(many.size(), 160u);
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Verifying.", MSG_STAND_BY, many.c_str()));
  EXPECT_EQ(changed_outside_box(kit.display, 11), 0);
  EXPECT_EQ(kit.text(13, 12, 17), "word0");
  std::string shown = " ";
  for (int r = 13; r < 17; ++r) shown += kit.text(r, 12, 70) + " ";
  for (int i = 0; i < 14; ++i) {
    EXPECT_NE(shown.find(" word" + std::to_string(i) + " "), std::string::npos) << i << shown;
  }
  EXPECT_NE(shown.find(" end "), std::string::npos) << shown;
}

TEST(ScreenWithoutTerminal, TwoDetailRowsAreOneLine) {
  MemoryFileSystem fs;
  ASSERT_EQ(screen_open(nullptr, fs, "radwrite"), 0);
  message_box(MESSAGE_ATTR, "Failed to initialize Comm Port.", MSG_CONTINUE, "one\ntwo");
  screen_close();
  EXPECT_EQ(fs.error, "radwrite: Failed to initialize Comm Port.\nradwrite: one two\n");
}

// Without a screen a transfer's progress is a line per quarter reached, so that a
// log shows the run going on without growing by a line per block.
TEST(ScreenWithoutTerminal, ProgressIsALinePerQuarter) {
  MemoryFileSystem fs;
  ASSERT_EQ(screen_open(nullptr, fs, "radwrite"), 0);
  EXPECT_FALSE(message_progress(1, 16)) << "before any box";
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Writing radio personality.", MSG_STAND_BY));
  int lines = 0;
  for (uint32_t k = 1; k <= 16; ++k) lines += message_progress(k, 16) ? 1 : 0;
  EXPECT_EQ(lines, 4);
  EXPECT_FALSE(message_progress(16, 16)) << "100% told once";
  // Each box starts again; a jump past several quarters is one line.
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Verifying.", MSG_STAND_BY));
  EXPECT_FALSE(message_progress(100, 512));
  EXPECT_TRUE(message_progress(400, 512));
  EXPECT_FALSE(message_progress(300, 512)) << "going back tells nothing";
  // A continue box has no progress.
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Read failed. Check Connection.", MSG_CONTINUE));
  EXPECT_FALSE(message_progress(512, 512));
  screen_close();
  EXPECT_EQ(fs.error,
            "radwrite: Writing radio personality.\n"
            "radwrite: Writing radio personality. 25%\n"
            "radwrite: Writing radio personality. 50%\n"
            "radwrite: Writing radio personality. 75%\n"
            "radwrite: Writing radio personality. 100%\n"
            "radwrite: Verifying.\n"
            "radwrite: Verifying. 75%\n"
            "radwrite: Read failed. Check Connection.\n");
}

// Keys typed during a transfer neither dismiss the next continue box nor reach
// the shell when the screen is given back.
TEST(ScreenKeys, KeysTypedAheadAreDroppedBeforeABoxWaitsAndAtTheEnd) {
  MemoryFileSystem fs;
  HeadlessKit kit;
  ASSERT_EQ(screen_open(&kit, fs, "radread"), 1);
  kit.typed_ahead = {'x', 13};
  kit.keys = {' '};
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Read failed. Check Connection.", MSG_CONTINUE));
  EXPECT_TRUE(kit.keys.empty()) << "the box took the key pressed while it showed";
  kit.typed_ahead = {'e', 'c', 'h', 'o'};
  ASSERT_TRUE(message_box(MESSAGE_ATTR, "Reading radio personality.", MSG_STAND_BY));
  EXPECT_EQ(kit.typed_ahead.size(), 4u) << "a stand-by box leaves keys alone";
  screen_close();
  EXPECT_TRUE(kit.typed_ahead.empty());
  const std::vector<std::string> tail(kit.events.end() - 2, kit.events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"discard", "terminate"}));
}

}  // namespace
