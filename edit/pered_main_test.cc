// pered run in process on the headless kit: the command line, the files it refuses,
// edits saved from the keyboard, the questions before a loss or an overwrite, and a
// new 8-channel UHF radio typed in from scratch and printed.
#include "edit/pered_main.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>

#include "edit/editor_screen.h"
#include "personality/personality.h"
#include "print/report.h"
#include "testing/fixtures.h"
#include "testing/headless_kit.h"
#include "testing/program_file_system.h"
#include "testing/temp_dir.h"
#include "write/validate.h"

namespace {

// Where the status and the key line lie on the kit's 25-row display.
constexpr int STATUS_ROW = HeadlessKit::ROWS - 2;
constexpr int HELP_ROW = HeadlessKit::ROWS - 1;

const std::string RADIO1 = fixture_path("RADIO1");

// A headless kit that runs `on_key` before it hands out key number n (from 0), so a
// test can change the file on disk while the editor waits for a key.
class ScriptedKit : public HeadlessKit {
 public:
  // Does nothing by default, because read_key calls it for each key and calling an empty
  // std::function throws.
  std::function<void(int)> on_key = [](int) {};
  // When on_key(n) runs, the editor has finished with keys 0 to n-1 and has not yet seen key n. A
  // hook can therefore check what key n-1 did to the file, or change the file just before key n
  // acts.
  int read_key() override {
    on_key(served_++);
    return HeadlessKit::read_key();
  }
  // Each character of `text` as its key.
  void type(const std::string& text) {
    // The cast keeps a character above 0x7F from becoming a negative key code where char is
    // signed.
    for (char c : text) keys.push_back(static_cast<unsigned char>(c));
  }
  void press(std::initializer_list<int> codes) {
    for (int c : codes) keys.push_back(c);
  }
  // True when some refresh showed `text` on row `row` from column `column`.
  bool showed(int row, int column, const std::string& text) const {
    // Searches the refreshes recorded so far and not just the last display, so a status that a
    // later key replaced still counts. The comparison is exact over the text's own width; what
    // follows it on the row is not looked at.
    for (const Display& d : refreshes) {
      if (text_of(d, row, column, column + static_cast<int>(text.size())) == text) return true;
    }
    return false;
  }
  // Looks within single rows, so a text that a box wraps onto a second row is not found whole. The
  // tests therefore look for pieces short enough to stay on one row.
  bool showed_anywhere(const std::string& text) const {
    for (const Display& d : refreshes) {
      for (int r = 0; r < ROWS; ++r) {
        if (text_of(d, r).find(text) != std::string::npos) return true;
      }
    }
    return false;
  }

 private:
  int served_ = 0;
};

// Puts the program's name in front as argv[0]. The list is taken by value, so the caller's copy
// stays as it was and a case can still print its own arguments.
int pered(FileSystem& fs, std::vector<std::string> args, CursesKit* kit) {
  args.insert(args.begin(), "pered");
  return run_program(pered_main, fs, args, kit);
}

std::string report_of(const std::string& bytes, const char* name) {
  Personality p;
  // Zeroed first and filled with at most PERSONALITY_SIZE bytes, so a string that is too short or
  // too long still gives a defined report instead of reading or writing out of bounds.
  memset(p.bytes, 0, PERSONALITY_SIZE);
  memcpy(p.bytes, bytes.data(), bytes.size() < PERSONALITY_SIZE ? bytes.size() : PERSONALITY_SIZE);
  TempDir dir;
  PosixFileSystem fs;
  FileHandle out = fs.open(dir.file("report").c_str(), FileMode::create);
  print_report(fs, out, name, p);
  // Closed before the file is read back, so that the whole report is in it.
  fs.close(out);
  return read_file(dir.file("report"));
}

// RADIO1 with channel 2's receive frequency and channel 1's transmit code changed.
std::string radio1_edited() {
  std::string bytes = read_file(RADIO1);
  Personality p;
  memcpy(p.bytes, bytes.data(), PERSONALITY_SIZE);
  // Channels count from 0 here: channel(1) is the row the screen numbers 2.
  p.channel(1).set_rx_freq(158.7375);
  p.channel(0).set_tx_squelch_type(SQUELCH_CODE_INVERTED);
  // 19 is the code 023 read as octal, 2 * 8 + 3. Inverted, it is the list entry I047, which
  // edit_radio1 types.
  p.channel(0).set_tx_squelch_value(19);
  // The length is given because a personality holds zero bytes, at which a plain C string would
  // end.
  return std::string(reinterpret_cast<const char*>(p.bytes), PERSONALITY_SIZE);
}

// The keys of that edit, from the first cell of the channel table.
void edit_radio1(ScriptedKit& kit) {
  kit.press({PC_KEY_DOWN, PC_KEY_RIGHT, PC_KEY_ENTER});
  // The field opens with the cursor at its end. Four backspaces turn 159.0125 into "159." and the
  // typing makes it 159.7375; Home and three deletes then remove 159 from the front, and 158 takes
  // its place.
  kit.press({PC_KEY_BACKSPACE, PC_KEY_BACKSPACE, PC_KEY_BACKSPACE, PC_KEY_BACKSPACE});
  kit.type("7375");  // 159.0125 becomes 158.7375: the field opened with 159.0125
  kit.press({PC_KEY_HOME});
  kit.press({PC_KEY_DELETE, PC_KEY_DELETE, PC_KEY_DELETE});
  kit.type("158");
  // Enter takes the frequency, Up goes to channel 1 in the same column, Tab steps right to the
  // transmit squelch, and the second Enter opens its list.
  kit.press({PC_KEY_ENTER, PC_KEY_UP, PC_KEY_TAB, PC_KEY_ENTER});
  kit.type("I047");
  kit.press({PC_KEY_ENTER});
}

TEST(Pered, EditsSavesAndQuits) {
  TempDir dir;
  std::string name = dir.file("RADIO1");
  write_file(name, read_file(RADIO1));
  ScriptedKit kit;
  edit_radio1(kit);
  kit.press({PC_KEY_F2, PC_KEY_F10});
  ProgramFileSystem fs;
  EXPECT_EQ(pered(fs, {name}, &kit), PERED_OK) << fs.err();
  // The whole file is compared with bytes built through the setters, so a save that touched
  // anything besides the two edited cells would fail here.
  EXPECT_EQ(read_file(name), radio1_edited());
  EXPECT_TRUE(kit.showed(STATUS_ROW, 0, "Saved " + name + "."));
  EXPECT_TRUE(kit.showed(0, 69, "[changed]"));
  // Counts the keys asked for after the script ran out. A question left open would have wanted
  // one.
  EXPECT_EQ(kit.keys_wanted_after_end, 0) << "F10 after a save quits without a question";
  EXPECT_EQ(kit.events.back(), "terminate") << "the screen is given back";
  EXPECT_EQ(fs.err(), "");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"RADIO1"}) << "nothing left beside the file";
}

TEST(Pered, QuittingWithChangesAsksAndNoKeepsEditing) {
  TempDir dir;
  std::string name = dir.file("RADIO1");
  write_file(name, read_file(RADIO1));
  ScriptedKit kit;
  kit.press({PC_KEY_RIGHT});
  kit.type("151.6375");
  // F10 asks and 'n' returns to the editor; Ctrl-Q asks again, 'x' leaves that question standing
  // and 'Y' quits. Two questions give the two bells counted below, so the ignored 'x' adds none.
  kit.press({PC_KEY_ENTER, PC_KEY_F10, 'n', PC_KEY_CTRL_Q, 'x', 'Y'});
  ProgramFileSystem fs;
  EXPECT_EQ(pered(fs, {name}, &kit), PERED_OK);
  EXPECT_EQ(read_file(name), read_file(RADIO1)) << "quit without saving: the file is untouched";
  EXPECT_TRUE(kit.showed_anywhere("are not saved."));
  EXPECT_TRUE(kit.showed_anywhere("Press 'Y' to continue, 'N' to return."));
  EXPECT_EQ(kit.keys_wanted_after_end, 0) << "'x' answers nothing; Y quits";
  EXPECT_EQ(std::count(kit.events.begin(), kit.events.end(), "bell"), 2) << "each question beeps";
}

TEST(Pered, KeyboardGoneWithChangesUnsavedEndsWithOneAndWritesNothing) {
  TempDir dir;
  std::string name = dir.file("RADIO1");
  write_file(name, read_file(RADIO1));
  ScriptedKit kit;
  // The script ends with the change unsaved, and the kit then reports the keyboard as gone.
  kit.press({PC_KEY_F9});  // clears channel 1
  ProgramFileSystem fs;
  EXPECT_EQ(pered(fs, {name}, &kit), PERED_FAILED);
  EXPECT_EQ(read_file(name), read_file(RADIO1));
  // With no keys at all the keyboard goes away at once. The file is read afresh, so the row
  // cleared in the first run does not count as a change in this one.
  ScriptedKit idle;
  EXPECT_EQ(pered(fs, {name}, &idle), PERED_OK) << "nothing changed, nothing lost";
}

TEST(Pered, SavingWhatRadwriteRefusesAsksFirst) {
  TempDir dir;
  std::string name = dir.file("RADIO1");
  write_file(name, read_file(RADIO1));
  ScriptedKit kit;
  kit.type("151.6231");
  kit.press({PC_KEY_ENTER, PC_KEY_F2, 'n'});
  ProgramFileSystem fs;
  kit.on_key = [&](int n) {
    // The eight characters of 151.6231 are keys 0 to 7, Enter is 8, F2 is 9 and 'n' is 10. Key 11
    // is Ctrl-S, so at this point the refusal has been handled and the second save has not begun.
    if (n == 11) {
      EXPECT_EQ(read_file(name), read_file(RADIO1)) << "N: not saved";
    }
  };
  kit.press({PC_KEY_CTRL_S, 'y', PC_KEY_F10});
  EXPECT_EQ(pered(fs, {name}, &kit), PERED_OK);
  EXPECT_TRUE(kit.showed_anywhere("radwrite would refuse this personality:"));
  EXPECT_TRUE(kit.showed_anywhere("channel 1: transmit frequency 151.62310 MHz is not a"));
  EXPECT_TRUE(kit.showed(STATUS_ROW, 0, "Not saved."));
  std::string saved = read_file(name);
  ASSERT_EQ(saved.size(), PERSONALITY_SIZE);
  Personality p;
  memcpy(p.bytes, saved.data(), PERSONALITY_SIZE);
  EXPECT_EQ(p.channel(0).tx_freq(), 151.6231) << "Y: saved as shown";
}

TEST(Pered, FileChangedOnDiskIsNotOverwrittenWithoutAQuestion) {
  TempDir dir;
  std::string name = dir.file("RADIO1");
  write_file(name, read_file(RADIO1));
  std::string stamped = read_file(RADIO1);
  // The new date is as long as the eight characters it replaces, so the file keeps its size and
  // only its contents tell that it changed.
  stamped.replace(5, 8, "12/24/26");  // radwrite programmed a radio from it meanwhile
  ScriptedKit kit;
  // F9 is key 0, the first F2 key 1 and its 'n' key 2; the second F2 is key 3. The hook below
  // changes the file at key 1, after the editor has read it and before the first save looks at it,
  // and checks at key 3 that 'n' left it alone.
  kit.press({PC_KEY_F9, PC_KEY_F2, 'n'});
  kit.press({PC_KEY_F2, 'y', PC_KEY_F10});
  ProgramFileSystem fs;
  kit.on_key = [&, first = true](int n) mutable {
    if (n == 1 && first) {
      write_file(name, stamped);
      first = false;
    }
    if (n == 3) {
      EXPECT_EQ(read_file(name), stamped) << "N: the other program's file stays";
    }
  };
  EXPECT_EQ(pered(fs, {name}, &kit), PERED_OK);
  EXPECT_TRUE(kit.showed_anywhere("has changed on disk since"));
  std::string saved = read_file(name);
  ASSERT_EQ(saved.size(), PERSONALITY_SIZE);
  EXPECT_EQ(saved.substr(OFFSET_CHANNELS, CHANNEL_RECORD_SIZE),
            std::string(CHANNEL_RECORD_SIZE, '\0'))
      << "Y: replaced with the personality in the editor";
  // The date is the one the editor read at the start, not the 12/24/26 written meanwhile: a
  // confirmed save replaces the whole file and merges nothing from disk.
  EXPECT_EQ(saved.substr(5, 8), "06/14/91");
}

TEST(Pered, SaveThatFailsSaysWhyAndKeepsTheChanges) {
  TempDir dir;
  std::string name = dir.file("RADIO1");
  write_file(name, read_file(RADIO1));
  ScriptedKit kit;
  // The save fails in a box that waits for Enter. The cleared row is still unsaved after it, so
  // F10 asks, and 'y' gives the change up.
  kit.press({PC_KEY_F9, PC_KEY_F2, PC_KEY_ENTER, PC_KEY_F10, 'y'});
  ProgramFileSystem fs;
  // Makes the save fail at its last step, the replacing of the old file, which must then still
  // hold its old bytes.
  fs.fail_replace_of = name;
  // The status is 0 in spite of the failed save, because the user then chose to quit and lose the
  // changes.
  EXPECT_EQ(pered(fs, {name}, &kit), PERED_OK);
  EXPECT_TRUE(kit.showed_anywhere("Cannot save "));
  EXPECT_TRUE(kit.showed_anywhere("No space left on device."));
  EXPECT_TRUE(kit.showed_anywhere("Press enter to continue."));
  EXPECT_TRUE(kit.showed_anywhere("are not saved.")) << "still unsaved";
  EXPECT_EQ(read_file(name), read_file(RADIO1));
}

TEST(Pered, UndoAndRowKeys) {
  TempDir dir;
  std::string name = dir.file("RADIO1");
  write_file(name, read_file(RADIO1));
  std::string original = read_file(RADIO1);
  ScriptedKit kit;
  // Copy channel 1 onto 2, undo, then move channel 2 up: the rows swap.
  kit.press(
      {PC_KEY_F5, PC_KEY_DOWN, PC_KEY_F6, PC_KEY_F4, PC_KEY_F8, PC_KEY_F7, PC_KEY_F2, PC_KEY_F10});
  ProgramFileSystem fs;
  EXPECT_EQ(pered(fs, {name}, &kit), PERED_OK);
  std::string saved = read_file(name);
  std::string row1 = original.substr(OFFSET_CHANNELS, CHANNEL_RECORD_SIZE);
  std::string row2 = original.substr(OFFSET_CHANNELS + CHANNEL_RECORD_SIZE, CHANNEL_RECORD_SIZE);
  // Had the paste not been undone, both records would be channel 1's. The radio has two channels,
  // so two swaps would cancel out: the exchanged records show that only one of F8 and F7 moved the
  // row, the other finding no row to move past.
  EXPECT_EQ(saved.substr(OFFSET_CHANNELS, CHANNEL_RECORD_SIZE), row2);
  EXPECT_EQ(saved.substr(OFFSET_CHANNELS + CHANNEL_RECORD_SIZE, CHANNEL_RECORD_SIZE), row1);
  EXPECT_TRUE(kit.showed(STATUS_ROW, 0, "Channel 1 copied"));
  EXPECT_TRUE(kit.showed(STATUS_ROW, 0, "The last change is undone"));
}

TEST(Pered, RefusesWhatItCannotEdit) {
  TempDir dir;
  // One byte short, the nearest length that must be refused.
  write_file(dir.file("SHORT"), std::string(PERSONALITY_SIZE - 1, '\0'));
  write_file(dir.file("RADIO1"), read_file(RADIO1));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{dir.file("MISSING")},
       PERED_FAILED,
       "pered: cannot open " + dir.file("MISSING") +
           ": no such file (pered --new FILE starts a new personality)\n"},
      {{dir.file("SHORT")},
       PERED_FAILED,
       "pered: " + dir.file("SHORT") +
           " is not a personality file: it is 4103 bytes long, a personality file exactly 4104\n"},
      {{dir.path()}, PERED_FAILED, "pered: cannot read " + dir.path() + ": Is a directory\n"},
      {{"--new", dir.file("RADIO1")},
       PERED_FAILED,
       "pered: " + dir.file("RADIO1") + " exists already: pered FILE edits it (without --new)\n"},
  };
  // Each case has its own kit and file system, so the messages and events checked belong to that
  // run alone.
  for (const auto& c : cases) {
    ScriptedKit kit;
    ProgramFileSystem fs;
    EXPECT_EQ(pered(fs, c.args, &kit), c.status) << c.args[0];
    EXPECT_EQ(fs.err(), c.err);
    // The kit records what is done to the screen. No events means that the refusal came before
    // screen_open, so its message was not written under a full-screen display.
    EXPECT_TRUE(kit.events.empty()) << "the screen is not taken over for a refusal";
  }
  EXPECT_EQ(read_file(dir.file("RADIO1")), read_file(RADIO1));
}

TEST(Pered, CommandLineAndNoTerminal) {
  TempDir dir;
  std::string name = dir.file("RADIO1");
  write_file(name, read_file(RADIO1));
  {
    ProgramFileSystem fs;
    // The file is a good one, so the missing terminal is the only reason left to refuse.
    EXPECT_EQ(pered(fs, {name}, nullptr), PERED_USAGE);
    // rfind with position 0 tests whether the text begins with the prefix, leaving the rest of the
    // message free to change.
    EXPECT_EQ(fs.err().rfind("pered: needs a terminal", 0), 0u) << fs.err();
  }
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The misspelt option stands after the file name on purpose: options are recognised on either
  // side of it. The last case names the same file twice, which is refused as two different names
  // would be.
  const Case cases[] = {
      {{}, "pered: no personality file named; see pered --help\n"},
      {{"--bogus", name}, "pered: unknown option --bogus; see pered --help\n"},
      {{name, "--nwe"}, "pered: unknown option --nwe (did you mean --new?); see pered --help\n"},
      {{name, name}, "pered: one personality file at a time, not also " + name +
                         "; see pered --help\n"},
  };
  for (const Case& c : cases) {
    ScriptedKit kit;
    ProgramFileSystem fs;
    EXPECT_EQ(pered(fs, c.args, &kit), PERED_USAGE) << c.args.size();
    EXPECT_EQ(fs.err(), c.err);
  }
  for (const char* help : {"--help", "-h"}) {
    ProgramFileSystem fs;
    // Run without a kit: the help must come out where there is no terminal, even with a file
    // named.
    EXPECT_EQ(pered(fs, {name, help}, nullptr), PERED_OK) << "options anywhere";
    EXPECT_EQ(fs.out().rfind("Usage: pered", 0), 0u);
  }
  ProgramFileSystem fs;
  EXPECT_EQ(pered(fs, {"--version"}, nullptr), PERED_OK);
  EXPECT_EQ(fs.out(), "pered " SUITE_VERSION "\n");
  // A file whose name starts with a dash, after --.
  ScopedChdir in(dir.path());
  // Reached through the current directory, since a full path would begin with a slash and not with
  // the dash under test.
  write_file(dir.file("-R1"), read_file(RADIO1));
  ScriptedKit kit;
  kit.press({PC_KEY_F10});
  ProgramFileSystem fs2;
  EXPECT_EQ(pered(fs2, {"--", "-R1"}, &kit), PERED_OK) << fs2.err();
}

TEST(Pered, NewPersonalityEscLeavesNothingBehind) {
  TempDir dir;
  ScriptedKit kit;
  // Esc answers the first question, so editor_ask_new returns 0 and the editor never runs. The
  // file is written only by a save, which is why the directory stays empty.
  kit.press({PC_KEY_ESC});
  ProgramFileSystem fs;
  EXPECT_EQ(pered(fs, {"--new", dir.file("NEW1")}, &kit), PERED_OK);
  EXPECT_TRUE(kit.showed(STATUS_ROW, 0, "A new personality: choose its band."));
  EXPECT_TRUE(dir.entries().empty());
}

// A new 8-channel UHF radio as a technician types it: four repeater pairs with tones
// and codes (one inverted), a talk-around channel copied from channel 1, the options and
// a line of radio text. The saved file prints as edit/testdata/uhf8.txt.
TEST(Pered, NewEightChannelUhfRadioTypedInPrintsAsExpected) {
  TempDir dir;
  std::string name = dir.file("UHF8");
  ScriptedKit kit;
  kit.type("UHF 45");  // the band list: UHF 450 - 470
  kit.press({PC_KEY_ENTER});
  // The list of channel counts selects the entry that begins with what was typed, and the Enter
  // after it takes that entry.
  kit.type("8");
  kit.press({PC_KEY_ENTER});
  const struct {
    const char *tx, *rx, *tx_squelch, *rx_squelch;
  } rows[] = {{"458.0125", "453.0125", "100.0", "100.0"},
              {"458.025", "453.025", "131.8", "131.8"},
              {"458.0375", "453.0375", "023", "I023"},  // receive 023 inverted on the air
              {"458.05", "453.05", "I047", "67"}};      // transmit 023 inverted
  // Each pass starts on the transmit frequency of its row. Typing opens a frequency cell directly,
  // while the squelch lists are opened with Enter first; the space and the last Enter each switch
  // an On/- cell. Down and Home then lead to the first cell of the next row, so the fourth pass
  // ends on channel 5.
  for (const auto& r : rows) {
    kit.type(r.tx);
    kit.press({PC_KEY_ENTER, PC_KEY_RIGHT});
    kit.type(r.rx);
    kit.press({PC_KEY_TAB});  // Tab takes the value and moves on
    kit.press({PC_KEY_ENTER});
    kit.type(r.tx_squelch);
    kit.press({PC_KEY_ENTER, PC_KEY_RIGHT, PC_KEY_ENTER});
    kit.type(r.rx_squelch);
    kit.press({PC_KEY_ENTER, PC_KEY_RIGHT, ' ', PC_KEY_RIGHT, PC_KEY_RIGHT,
               PC_KEY_ENTER});  // Tx STE, CCT
    kit.press({PC_KEY_DOWN, PC_KEY_HOME});
  }
  // Channel 5: channel 1 as talk-around, transmitting on the repeater's output.
  kit.press(
      {PC_KEY_PAGE_UP, PC_KEY_F5, PC_KEY_DOWN, PC_KEY_DOWN, PC_KEY_DOWN, PC_KEY_DOWN, PC_KEY_F6});
  // Typing replaces the pasted transmit frequency 458.0125 with 453.0125, the receive frequency of
  // channel 1, so channel 5 sends and listens on the same frequency.
  kit.type("453.0125");
  kit.press({PC_KEY_ENTER});
  // Options: the carrier control timer at 1 minute, flash display lights on.
  kit.press({PC_KEY_F3, PC_KEY_DOWN, PC_KEY_DOWN, PC_KEY_ENTER});
  kit.type("1.0");
  // The first Enter takes 1.0 from the timer's list; Down goes to the flash display lights, and
  // the second Enter switches them from No to Yes.
  kit.press({PC_KEY_ENTER, PC_KEY_DOWN, PC_KEY_ENTER});
  // Radio text.
  kit.press({PC_KEY_F3});
  kit.type("Fleet 9 UHF");
  // The save asks nothing, since the check accepts the personality and no file of that name is
  // there; F10 then quits with nothing unsaved.
  kit.press({PC_KEY_ENTER, PC_KEY_CTRL_S, PC_KEY_F10});

  ProgramFileSystem fs;
  EXPECT_EQ(pered(fs, {"--new", name}, &kit), PERED_OK) << fs.err();
  EXPECT_EQ(kit.keys_wanted_after_end, 0) << "every key used, no question left open";
  std::string saved = read_file(name);
  ASSERT_EQ(saved.size(), PERSONALITY_SIZE);
  EXPECT_EQ(report_of(saved, "UHF8"),
            read_file(std::string(SUITE_SOURCE_DIR) + "/edit/testdata/uhf8.txt"));
  Personality p;
  memcpy(p.bytes, saved.data(), PERSONALITY_SIZE);
  char message[VALIDATE_MESSAGE_SIZE];
  // Checked apart from the report, which prints what the bytes hold and does not show whether
  // radwrite would accept them.
  EXPECT_EQ(validate_personality(p, message, sizeof message), 1) << message;
}

}  // namespace
