// The real pered on a real terminal: a private tmux server with an 80x25 pane runs
// it on a copy of the RADIO1 fixture; keys go in as a technician types them, and the saved
// file is judged by perprint and perconv --diff. Also pered without a terminal.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

#include <fstream>
#include <functional>
#include <string>

#include "personality/personality.h"
#include "testing/fixtures.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"

namespace {

// BIN has to be an absolute path, because run.sh changes directory before it starts pered through
// it.
const std::string BIN = SUITE_BIN_DIR;
const std::string RADIO1 = fixture_path("RADIO1");

// pered in an 80x25 tmux pane, in directory dir, on file RADIO1 there.
class PeredTerminal {
 public:
  // The configuration and the script are written before the session starts, since tmux and sh read
  // them then. A true started_ means that tmux accepted the session, not that pered has drawn
  // anything, so the tests wait for screen text before they send keys.
  explicit PeredTerminal(const TempDir& dir, int columns = 80, int rows = 25) : dir_(dir) {
    socket_ = dir_.file("tmux.sock");
    // With tmux's own status line on, pered would get one row less than asked for: a 24-row window
    // would leave it 23, which it refuses.
    write_file(dir_.file("tmux.conf"), "set -g status off\nset -g default-terminal screen\n");
    // The exit code is written to status.tmp and renamed last, so once "status" exists it is whole
    // and "stty.after" is already there to read. The sleep keeps the pane alive after pered ends,
    // so its screen can still be captured.
    write_file(dir_.file("run.sh"), "cd " + shell_quote(dir_.path()) + "\n" +
                                        "stty -g > stty.before\n" + shell_quote(BIN + "/pered") +
                                        " RADIO1 2>err\n"
                                        "echo $? > status.tmp\n"
                                        "stty -g > stty.after\n"
                                        "mv status.tmp status\n"
                                        "exec sleep 600\n");
    started_ = tmux("new-session -d -s pered -x " + std::to_string(columns) + " -y " +
                    std::to_string(rows) + " " +
                    shell_quote("sh " + shell_quote(dir_.file("run.sh")))) == 0;
  }
  // Killing the server also ends the sleep that run.sh leaves in the pane.
  ~PeredTerminal() { tmux("kill-server"); }
  bool started() const { return started_; }
  // The private socket and configuration keep the user's own tmux server and settings out of the
  // test. Without `out` all output is dropped; with it, standard output is returned and only the
  // error messages are dropped.
  int tmux(const std::string& args, std::string* out = nullptr) {
    return run_command("tmux -S " + shell_quote(socket_) + " -f " +
                           shell_quote(dir_.file("tmux.conf")) + " " + args +
                           (out == nullptr ? " >/dev/null 2>&1" : " 2>/dev/null"),
                       out);
  }
  std::string screen() {
    std::string out;
    tmux("capture-pane -p -t pered", &out);
    return out;
  }
  // The argument is left unquoted so that the shell splits it and tmux gets one key name per word:
  // "Down Right" is two key presses.
  void keys(const std::string& keys) { tmux("send-keys -t pered " + keys); }
  // With -l tmux sends the text letter by letter, so a word that is also a key name is typed
  // rather than pressed.
  void type(const std::string& text) { tmux("send-keys -t pered -l " + shell_quote(text)); }
  // Polls the pane until it shows `text`; at most about 10 s, no fixed wait.
  bool wait_for(const std::string& text) {
    // Each poll captures the pane again. The text must lie within one row, because the capture
    // puts a newline between rows.
    return poll_until([&] { return screen().find(text) != std::string::npos; });
  }
  bool wait_for_file(const std::string& name) { return wait_for_file_at(dir_.file(name)); }

 private:
  // Held by reference: declare the TempDir before the PeredTerminal, so that it outlives the
  // destructor, whose tmux call still asks it for the path of tmux.conf.
  const TempDir& dir_;
  std::string socket_;
  bool started_ = false;
};

TEST(PeredTerminal, EditOfRadio1IsSavedAsPerprintAndPerconvSeeIt) {
  // This check is repeated in each test that needs tmux because GTEST_SKIP returns from the
  // function it stands in.
  if (run_command("tmux -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tmux is not installed: the terminal test needs it";
  TempDir dir;
  TempDir before;
  write_file(dir.file("RADIO1"), read_file(RADIO1));
  write_file(before.file("RADIO1"), read_file(RADIO1));
  PeredTerminal term(dir);
  ASSERT_TRUE(term.started());
  // Channel 2's row on the screen shows that the file is loaded and drawn before the first key
  // goes in.
  ASSERT_TRUE(term.wait_for("    2  154.10000   159.01250   100.0    67.00    -     On    -"))
      << term.screen();

  // Channel 2's receive frequency, typed over the cell.
  term.keys("Down Right");
  term.type("158.7375");
  // The space after the digits tells the text being typed from the accepted value, which is drawn
  // with five decimals: 158.73750 cannot match "158.7375 ".
  ASSERT_TRUE(term.wait_for("158.7375 ")) << term.screen();
  term.keys("Enter");
  ASSERT_TRUE(term.wait_for("158.73750")) << term.screen();
  ASSERT_TRUE(term.wait_for("[changed]")) << term.screen();
  // Channel 1's transmit code from the list: 023 inverted, which shows as I047.
  term.keys("Up Tab Enter");
  // The list must be open before its text is typed, or the letters could go to the cell instead.
  ASSERT_TRUE(term.wait_for("Transmit squelch")) << term.screen();
  term.type("I047");
  ASSERT_TRUE(term.wait_for("Type: I047")) << term.screen();
  term.keys("Enter");
  // Only the first I047 is new. The receive column already held it, as the original report's line
  // for channel 1 further down shows.
  ASSERT_TRUE(term.wait_for("    1  151.62500   151.62500   I047     I047")) << term.screen();
  // Ctrl-S reaches the program as a key, not as the terminal's flow control.
  term.keys("C-s");
  ASSERT_TRUE(term.wait_for("Saved RADIO1.")) << term.screen();
  term.keys("F10");
  ASSERT_TRUE(term.wait_for_file("status")) << term.screen();
  EXPECT_EQ(read_file(dir.file("status")), "0\n");
  EXPECT_EQ(read_file(dir.file("stty.after")), read_file(dir.file("stty.before")))
      << "terminal modes given back";
  // run.sh does not echo its commands and pered's messages go to "err", so the word could only be
  // left over from pered's own screen.
  EXPECT_EQ(term.screen().find("pered"), std::string::npos) << "the user's screen is back";

  std::string edited_report, original_report;
  // Both perprint runs use the same relative name from inside their directories, so a path cannot
  // make the two reports differ.
  ASSERT_EQ(run_command("cd " + shell_quote(dir.path()) + " && " + shell_quote(BIN + "/perprint") +
                            " RADIO1",
                        &edited_report),
            0);
  ASSERT_EQ(run_command("cd " + shell_quote(before.path()) + " && " +
                            shell_quote(BIN + "/perprint") + " RADIO1",
                        &original_report),
            0);
  // The expected report is the original with two lines replaced, so the final comparison also
  // proves that every other line stayed the same.
  std::string expected = original_report;
  auto replace = [&](const std::string& from, const std::string& to) {
    size_t at = expected.find(from);
    // A failed ASSERT leaves the lambda, not the test: the miss is recorded, `expected` stays
    // unchanged and the test goes on.
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  // I047 is one character longer than 023, so one space of padding goes and the later columns stay
  // in place.
  replace("    1 151.62500 151.62500 023    I047  On  -   On ",
          "    1 151.62500 151.62500 I047   I047  On  -   On ");
  replace("    2 154.10000 159.01250 100.0  67.00 -   On  -  ",
          "    2 154.10000 158.73750 100.0  67.00 -   On  -  ");
  EXPECT_EQ(edited_report, expected);

  std::string diff;
  EXPECT_EQ(
      run_command(shell_quote(BIN + "/perconv") + " --diff " + shell_quote(before.file("RADIO1")) +
                      " " + shell_quote(dir.file("RADIO1")),
                  &diff),
      1);
  // Going from 023 to I047 changes the squelch type alone. The code itself is the same, so no line
  // for a changed value is expected.
  EXPECT_EQ(diff,
            "channel 1 tx_squelch_type 1 (code) -> 2 (inverted code)\n"
            "channel 2 rx_freq 159.0125 -> 158.7375\n");
  EXPECT_EQ(read_file(dir.file("err")), "");
  // The names are compared in order, capitals before small letters. tmux.sock is still there
  // because the server runs until `term` is destroyed, and status.tmp is gone because it was
  // renamed.
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"RADIO1", "err", "run.sh", "status", "stty.after",
                                      "stty.before", "tmux.conf", "tmux.sock"}))
      << "no temporary file left";
}

// A UHF radio whose channel 1 transmits 023 and listens for 023 inverted: the status
// says so; the receive list offers the codes as the radio receives them, and choosing
// the repeater's 023 stores the code the report names 047, which the CSV carries as 023.
TEST(PeredTerminal, UhfReceiveCodeIsChosenByItsMeaningOnTheAir) {
  if (run_command("tmux -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tmux is not installed: the terminal test needs it";
  TempDir dir;
  std::string bytes = read_file(RADIO1);
  Personality p;
  // The copy takes PERSONALITY_SIZE bytes, so the fixture must be at least that long.
  memcpy(p.bytes, bytes.data(), PERSONALITY_SIZE);
  p.set_band(4);
  // Channels 1 and 2 hold VHF frequencies in the fixture (151.625 and 154.1 MHz, for example), so
  // both are moved to UHF along with the band.
  for (uint8_t i = 0; i < 2; ++i) {
    p.channel(i).set_tx_freq(460.0125);
    p.channel(i).set_rx_freq(465.0125);
  }
  p.channel(0).set_rx_squelch_type(SQUELCH_CODE);  // 023 inverted on the air, shown I023
  // The length is passed explicitly because the image is binary and a zero byte must not end the
  // string.
  write_file(dir.file("RADIO1"), std::string(reinterpret_cast<const char*>(p.bytes),
                                             PERSONALITY_SIZE));
  PeredTerminal term(dir, 80, 24);
  ASSERT_TRUE(term.started());
  ASSERT_TRUE(term.wait_for("    1  460.01250   465.01250   023      I023")) << term.screen();
  ASSERT_TRUE(term.wait_for("channel 1: transmits 023 normal, receives 023 inverted on the air"))
      << term.screen();
  // The cursor starts on the transmit frequency; three steps right pass the receive frequency and
  // the transmit squelch and reach the receive squelch.
  term.keys("Right Right Right Enter");
  ASSERT_TRUE(term.wait_for("Receive squelch on the air")) << term.screen();
  term.type("023");
  ASSERT_TRUE(term.wait_for("023    023 normal (report 047)")) << term.screen();
  ASSERT_TRUE(term.wait_for("023 normal on the air: the cell and the report show it as 047"))
      << term.screen();
  term.keys("Enter");
  ASSERT_TRUE(term.wait_for("channel 1 receives 023 normal on the air (the report shows 047 for it)"))
      << term.screen();
  ASSERT_TRUE(term.wait_for("    1  460.01250   465.01250   023      047")) << term.screen();
  term.keys("C-s");
  ASSERT_TRUE(term.wait_for("Saved RADIO1.")) << term.screen();
  term.keys("F10");
  ASSERT_TRUE(term.wait_for_file("status")) << term.screen();
  EXPECT_EQ(read_file(dir.file("status")), "0\n");

  std::string saved = read_file(dir.file("RADIO1"));
  // The size is asserted before the copy, so a short file ends the test instead of being read past
  // its end.
  ASSERT_EQ(saved.size(), PERSONALITY_SIZE);
  memcpy(p.bytes, saved.data(), PERSONALITY_SIZE);
  // On this band the stored receive type is the reverse of the one on the air: SQUELCH_CODE was
  // shown as I023 above, and choosing 023 normal stores SQUELCH_CODE_INVERTED.
  EXPECT_EQ(p.channel(0).rx_squelch_type(), SQUELCH_CODE_INVERTED);
  EXPECT_EQ(p.channel(0).rx_squelch_value(), 19);
  std::string out;
  ASSERT_EQ(run_command("cd " + shell_quote(dir.path()) + " && " + shell_quote(BIN + "/perconv") +
                            " RADIO1 plan.csv 2>&1",
                        &out),
            0)
      << out;
  std::string csv = read_file(dir.file("plan.csv"));
  // The leading newline ties the match to the start of channel 1's row. Both codes appear as 023
  // with NN, normal in both directions, although the report shows the receive code as 047.
  EXPECT_NE(csv.find("\n1,,465.012500,split,460.012500,DTCS,88.5,88.5,023,NN,023,"),
            std::string::npos)
      << csv;
}

TEST(PeredTerminal, CtrlQWithChangesAsksAndTheFileStaysAsItWas) {
  if (run_command("tmux -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tmux is not installed: the terminal test needs it";
  TempDir dir;
  write_file(dir.file("RADIO1"), read_file(RADIO1));
  PeredTerminal term(dir);
  ASSERT_TRUE(term.started());
  ASSERT_TRUE(term.wait_for("Channels")) << term.screen();
  term.keys("F9");  // clears channel 1
  ASSERT_TRUE(term.wait_for("Channel 1 cleared")) << term.screen();
  term.keys("C-q");
  ASSERT_TRUE(term.wait_for("Press 'Y' to continue, 'N' to return.")) << term.screen();
  term.keys("y");
  ASSERT_TRUE(term.wait_for_file("status")) << term.screen();
  EXPECT_EQ(read_file(dir.file("status")), "0\n");
  // The cleared channel existed only in pered's memory: the file still equals the fixture, and
  // giving up the changes still ends with status 0.
  EXPECT_EQ(read_file(dir.file("RADIO1")), read_file(RADIO1));
}

TEST(PeredTerminal, TooSmallATerminalIsRefusedAndGivenBack) {
  if (run_command("tmux -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tmux is not installed: the terminal test needs it";
  // Each size misses the minimum of 80 by 24 by one, in one direction only, so both limits are
  // tested separately.
  const struct { int columns, rows; } sizes[] = {{79, 24}, {80, 23}};
  for (const auto& size : sizes) {
    // Each size gets a fresh directory; a "status" file left by the previous run would end the
    // wait at once.
    TempDir dir;
    write_file(dir.file("RADIO1"), read_file(RADIO1));
    PeredTerminal term(dir, size.columns, size.rows);
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.wait_for_file("status")) << term.screen();
    EXPECT_EQ(read_file(dir.file("status")), "2\n");
    EXPECT_EQ(read_file(dir.file("err")),
              "pered: needs a terminal of at least 80 columns and 24 rows\n");
    EXPECT_EQ(read_file(dir.file("stty.after")), read_file(dir.file("stty.before")));
  }
}

// On the size most terminal emulators open with, and on a larger one: the key line on
// the last row, whole, the status above it, a long check message on two rows.
TEST(PeredTerminal, FitsEightyByTwentyFourAndUsesTheRoomOfALargerTerminal) {
  if (run_command("tmux -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tmux is not installed: the terminal test needs it";
  const struct { int columns, rows; } sizes[] = {{80, 24}, {100, 30}};
  for (const auto& size : sizes) {
    TempDir dir;
    write_file(dir.file("RADIO1"), read_file(RADIO1));
    PeredTerminal term(dir, size.columns, size.rows);
    ASSERT_TRUE(term.started());
    ASSERT_TRUE(term.wait_for("F10 Quit")) << term.screen();
    // Row r of a fresh capture, counted from 0: it steps over r newlines, so row(23) is the last
    // row of a 24-row pane. A capture with fewer rows gives an empty string.
    auto row = [&](int r) {
      std::string all = term.screen();
      size_t at = 0;
      for (int i = 0; i < r && at != std::string::npos; ++i) {
        at = all.find('\n', at);
        if (at != std::string::npos) ++at;
      }
      if (at == std::string::npos) return std::string();
      return all.substr(at, all.find('\n', at) - at);
    };
    // The key line is 78 characters long, so it fits whole into 80 columns.
    EXPECT_EQ(row(size.rows - 1),
              "F1 Help F2 Save F3 Screen F4 Undo F5 Copy F6 Paste F7/8 Move F9 Clear F10 Quit")
        << term.screen();
    // A receive frequency off the channel step: the check's message, whole.
    term.keys("Down Right");
    // 159013.1 kHz is a multiple of neither 5 nor 6.25 kHz. pered shows the message but keeps the
    // value as a change, which is why F10 asks before quitting further down.
    term.type("159.0131");
    term.keys("Enter");
    ASSERT_TRUE(term.wait_for("6.25 kHz steps")) << term.screen();
    // The message may wrap at a different word on each width, so the two rows above the key line
    // are joined with a space before the search.
    std::string status = row(size.rows - 3) + " " + row(size.rows - 2);
    EXPECT_NE(status.find("channel 2: receive frequency 159.01310 MHz is not a whole number of "
                          "5 kHz or"),
              std::string::npos)
        << term.screen();
    term.keys("Right Right Enter");
    ASSERT_TRUE(term.wait_for("Receive squelch")) << term.screen();
    // The title alone could be seen on a half-drawn screen; this text belongs to the last row,
    // which is compared next.
    ASSERT_TRUE(term.wait_for("Esc Cancel")) << term.screen();
    EXPECT_EQ(row(size.rows - 1),
              " Up/Down/PgUp/PgDn Choose  type a value or its start  Enter Accept  Esc Cancel")
        << term.screen();
    term.keys("Escape");
    // Function keys reach a program as sequences that begin with the escape character, so the list
    // must be seen to close before F10 is sent.
    ASSERT_TRUE(term.wait_for("F10 Quit")) << term.screen();
    term.keys("F10");
    ASSERT_TRUE(term.wait_for("Quit and lose them?")) << term.screen();
    term.keys("y");
    ASSERT_TRUE(term.wait_for_file("status")) << term.screen();
    EXPECT_EQ(read_file(dir.file("status")), "0\n");
    EXPECT_EQ(read_file(dir.file("err")), "");
  }
}

TEST(PeredTerminal, WithoutATerminalItSaysSoAndEndsWithTwo) {
  TempDir dir;
  write_file(dir.file("RADIO1"), read_file(RADIO1));
  std::string err;
  // The order of the redirections matters: standard error goes to the captured output first, and
  // only then is standard output thrown away. The other way round both would be lost.
  EXPECT_EQ(run_command(shell_quote(BIN + "/pered") + " " + shell_quote(dir.file("RADIO1")) +
                            " </dev/null 2>&1 >/dev/null",
                        &err),
            2);
  EXPECT_EQ(err.rfind("pered: needs a terminal", 0), 0u) << err;
  EXPECT_EQ(read_file(dir.file("RADIO1")), read_file(RADIO1));
}

}  // namespace
