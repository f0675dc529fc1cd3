// The tag entry of radfleet work's live table: keys in, the port and its tag out.
#include "fleet/tag_entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/curses_kit.h"

namespace {

// Runs the tag functions on plain values: key codes go in, and the row, the tag and the finished
// lines are compared as text. Most checks are tables of cases, where given() folds the results of
// many keys into one string such as "0:A1,1:A2". Each case starts from a fresh entry or vector,
// because the functions change what they are passed. One test reads from a real pipe, and the last
// one compares whole screen lines, spacing included.
constexpr int UP = KEY_EXTENDED + 0x48;
constexpr int DOWN = KEY_EXTENDED + 0x50;
constexpr int ENTER = 13;
constexpr int BACKSPACE = 8;
constexpr int ESC = 27;
constexpr int CTRL_D = 4;

// Keys of a string, each character one key, '\r' as Enter.
std::vector<int> typed(const std::string& text) {
  std::vector<int> keys;
  // The cast keeps bytes above 0x7F from turning into negative keys where char is signed.
  for (char c : text) keys.push_back(c == '\r' ? ENTER : static_cast<unsigned char>(c));
  return keys;
}

// Lets the cases below join named keys and typed text in one expression; `a` is a copy, so
// appending to it changes neither operand.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// "row:tag" for every tag given, in order.
std::string given(TagEntry& entry, const std::vector<int>& keys) {
  std::string out;
  for (int key : keys) {
    // A row that no case has: if a tag were reported without its row being set, 99 would show up
    // in the result.
    size_t row = 99;
    std::string tag;
    // Keys that return false add nothing, so selecting a row shows in the result only through the
    // tags after it.
    if (tag_entry_key(entry, key, &row, &tag)) out += (out.empty() ? "" : ",") + std::to_string(row) + ":" + tag;
  }
  return out;
}

TEST(FleetTagEntry, KeySequencesGiveTagsToTheSelectedPort) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    const char* tags;  // row:tag, ...
    size_t selected;
  };
  // The cases run on three rows. In "the row's number selects it", the first Enter turns "3" into
  // row 2 and empties the entry, and the second one gives A100 to that row. In "arrows in the
  // middle of a tag keep it", the row is the one selected at Enter, not the one selected when
  // typing began.
  const Case cases[] = {
      {"a scan on the first row", typed("A100\r"), "0:A100", 0},
      {"down, then a scan", std::vector<int>{DOWN} + typed("A100\r"), "1:A100", 1},
      {"down past the last row stays there", std::vector<int>{DOWN, DOWN, DOWN, DOWN} + typed("B7\r"), "2:B7", 2},
      {"up past the first row stays there", std::vector<int>{DOWN, UP, UP} + typed("B7\r"), "0:B7", 0},
      {"the row's number selects it", typed("3\rA100\r"), "2:A100", 2},
      {"a number beyond the rows is a tag", typed("4\r"), "0:4", 0},
      {"row 0 is a tag", typed("0\r"), "0:0", 0},
      {"a number with a letter is a tag", typed("2a\r"), "0:2a", 0},
      {"two scans on two rows", typed("A1\r") + std::vector<int>{DOWN} + typed("A2\r"), "0:A1,1:A2", 1},
      {"the selection stays for the next scan", typed("2\rA1\rA2\r"), "1:A1,1:A2", 1},
      {"spaces around are trimmed, inside kept", typed("  FLEET 7 \r"), "0:FLEET 7", 0},
      {"quotes and semicolons are given as typed", typed("'; DROP TABLE x\r"), "0:'; DROP TABLE x", 0},
      {"backspace takes a character back", typed("A10") + std::vector<int>{BACKSPACE} + typed("9\r"), "0:A19", 0},
      {"backspace on an empty entry does nothing", std::vector<int>{BACKSPACE} + typed("A\r"), "0:A", 0},
      {"Esc clears the entry", typed("WRONG") + std::vector<int>{ESC} + typed("A1\r"), "0:A1", 0},
      {"Enter alone gives nothing", typed("\r  \r"), "", 0},
      {"control and other keys are not in the tag", std::vector<int>{7, 0x1FF, 200} + typed("A1\r"), "0:A1", 0},
      {"arrows in the middle of a tag keep it", typed("A1") + std::vector<int>{DOWN} + typed("2\r"), "1:A12", 1},
      {"Ctrl-D inside an entry is ignored", typed("A1") + std::vector<int>{CTRL_D} + typed("\r"), "0:A1", 0},
      {"Ctrl-D on an empty entry ends the tags", std::vector<int>{CTRL_D} + typed("A1\r"), "", 0},
  };
  for (const Case& c : cases) {
    TagEntry entry;
    entry.rows = 3;
    EXPECT_EQ(given(entry, c.keys), c.tags) << c.what;
    EXPECT_EQ(entry.selected, c.selected) << c.what;
  }
}

TEST(FleetTagEntry, EndsAndLimits) {
  TagEntry entry;
  entry.rows = 2;
  // Ctrl-D makes no tag, so the result of given() is dropped and the flag is checked instead.
  given(entry, {CTRL_D});
  EXPECT_TRUE(entry.ended);
  // A scanner gone wild fills the entry to its most and no further.
  TagEntry wild;
  wild.rows = 1;
  // Of the 500 characters 372 are dropped, yet Enter still works on a full entry, since it adds no
  // character.
  std::string tags = given(wild, typed(std::string(500, 'x') + "\r"));
  EXPECT_EQ(tags, "0:" + std::string(TAG_ENTRY_MOST, 'x'));
  // A bench without ports takes no tag.
  TagEntry none;
  // `rows` is left at its default of 0, for which Enter gives back no tag whatever was typed.
  EXPECT_EQ(given(none, typed("A1\r")), "");
}

// write and read --tags: a tag is its port's next radio's; one radio is on one port.
TEST(FleetTagEntry, ATagGivenIsItsPortsNextAndNoOtherPorts) {
  struct Case {
    const char* what;
    size_t row;
    const char* tag;
    std::vector<std::string> next;  // after
    const char* told;
  };
  // Port 0 runs R0; port 1's next radio is A1's.
  const Case cases[] = {
      {"a port with no tag", 2, "B7", {"", "A1", "B7"}, "tag B7 for the next radio"},
      {"a second tag replaces the first", 1, "B7", {"", "B7", ""}, "tag B7 for the next radio (replaces A1)"},
      {"the same tag again", 1, "A1", {"", "A1", ""}, "tag A1 for the next radio"},
      {"a tag moves from the port that had it", 2, "A1", {"", "", "A1"},
       "tag A1 for the next radio (no longer for /dev/ttyUSB1)"},
      {"while a unit runs it is the one after", 0, "B7", {"B7", "A1", ""},
       "tag B7 for the next radio (after the running R0)"},
      {"moved, and after the running unit", 0, "A1", {"A1", "", ""},
       "tag A1 for the next radio (no longer for /dev/ttyUSB1; after the running R0)"},
      {"the running unit's own tag scanned again", 0, "R0", {"", "A1", ""},
       "tag R0 is the running unit's own: not taken again for the next radio"},
      {"another port's running tag is a radio that moves there next", 1, "R0", {"", "R0", ""},
       "tag R0 for the next radio (replaces A1)"},
  };
  const std::vector<std::string> devices = {"/dev/ttyUSB0", "/dev/ttyUSB1", "sim:"};
  // Row 0 alone has a running unit, so it is the one row that can refuse its own tag or add the
  // "after the running" note.
  const std::vector<std::string> running = {"R0", "", ""};
  for (const Case& c : cases) {
    // Rebuilt for each case, since give_next_tag changes it in place and a tag moved by one case
    // would otherwise alter the next.
    std::vector<std::string> next = {"", "A1", ""};
    // The whole text is compared, so the order of the notes counts as well: replaced, moved, then
    // running.
    EXPECT_EQ(give_next_tag(next, c.row, c.tag, running, devices), c.told) << c.what;
    EXPECT_EQ(next, c.next) << c.what;
  }
}

TEST(FleetTagEntry, LinesOfTheInputGiveTagsToTheirDevices) {
  int fds[2];
  // Non-blocking, as take_tag_lines expects. The input is far smaller than a pipe's buffer, so it
  // can be written whole before anything reads it.
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  const std::string input =
      "sim:--memory a b.img T1\n\n/dev/ttyUSB0   FLEET 7 \r\n/dev/ttyUSB9 T2\n/dev/ttyUSB0\nsim: T3";
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // With the last write end closed, the reader meets the end of the input rather than a pipe that
  // is empty for now; that is what makes the call return false.
  close(fds[1]);
  // "sim:" and "sim:--memory a b.img": the longest device the line starts with.
  const std::vector<std::string> devices = {"sim:", "/dev/ttyUSB0", "sim:--memory a b.img"};
  std::string partial, given, told;
  const bool open = take_tag_lines(
      fds[0], partial, devices, [&](size_t row, const std::string& tag) { given += std::to_string(row) + ":" + tag + ","; },
      [&](const std::string& line) { told += line + "\n"; });
  close(fds[0]);
  EXPECT_FALSE(open);
  // The numbers are places in `devices`, not the order of the input. "sim:" does not claim the
  // first line, because '-' follows it there instead of a blank. T3 has no newline after it and is
  // still given once the input ends.
  EXPECT_EQ(given, "2:T1,1:FLEET 7,0:T3,");
  // A device name alone is refused because no blank and tag follow it. The empty line in the input
  // draws no complaint.
  EXPECT_EQ(told,
            "not a line \"DEVICE TAG\" for one of this bench's ports: /dev/ttyUSB9 T2\n"
            "not a line \"DEVICE TAG\" for one of this bench's ports: /dev/ttyUSB0\n");
}

TEST(FleetTagEntry, TableShowsEachPortsUnitJobAndTheEntry) {
  TagEntry entry;
  entry.rows = 2;
  entry.selected = 1;
  entry.text = "A10";
  const std::vector<WorkRow> rows = {{"/dev/ttyUSB0", "A100", "7 write FLEET7", "writing 40%"},
                                     {"sim:", "", "", "waiting"}};
  std::deque<std::string> messages;
  // More messages than the screen can hold, so that the oldest have to give way.
  for (int i = 1; i <= 30; ++i) messages.push_back("message " + std::to_string(i));
  const std::vector<std::string> lines = work_table(rows, entry, messages, 80, 24);
  ASSERT_EQ(lines.size(), 24u);
  // Each column is as wide as its longest cell: 12 for the device, 4 for the tag, 14 for the job.
  EXPECT_EQ(lines[0], "  # DEVICE        TAG   JOB             STATE");
  EXPECT_EQ(lines[1], "  1 /dev/ttyUSB0  A100  7 write FLEET7  writing 40%");
  EXPECT_EQ(lines[2], "> 2 sim:                                waiting");
  // The heading, two rows and this blank take 4 of the 24 lines and the entry line takes 1. That
  // leaves 19 for messages, so 12 to 30 are shown.
  EXPECT_EQ(lines[3], "");
  // The latest messages that fit, the last just above the entry line.
  EXPECT_EQ(lines[4], "message 12");
  EXPECT_EQ(lines[22], "message 30");
  EXPECT_EQ(lines[23], "Tag for port 2 (sim:): A10");
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;

  // A message longer than the screen is wide wraps at its blanks, nothing cut.
  const std::string long_message = "radfleet: /tmp/fleet-tags-terminal.4Crpab/ttyNONE: tag C300 for the next radio "
                                   "(replaces B200; no longer for /dev/serial/by-id/usb-FTDI_FT232R_A10K1XYZ-if00)";
  const std::vector<std::string> wrapped = work_table(rows, entry, {"before", long_message}, 80, 24);
  EXPECT_EQ(wrapped[4], "before");
  EXPECT_EQ(wrapped[5], "radfleet: /tmp/fleet-tags-terminal.4Crpab/ttyNONE: tag C300 for the next radio");
  // The continuation is 78 characters long, exactly the 80 columns less the indent, so it still
  // fits on one line.
  EXPECT_EQ(wrapped[6], "  (replaces B200; no longer for /dev/serial/by-id/usb-FTDI_FT232R_A10K1XYZ-if00)");
  // Messages start right under the blank line, and empty lines fill the space down to the entry
  // line.
  EXPECT_EQ(wrapped[7], "");

  // Long names are cut so the state keeps its place on 80 columns.
  const std::vector<WorkRow> wide = {{std::string(40, 'd'), std::string(40, 't'), std::string(40, 'j'), "no job"}};
  TagEntry one;
  one.rows = 1;
  one.ended = true;
  const std::vector<std::string> cut = work_table(wide, one, {}, 80, 24);
  // The sum is the start of the state column: the mark, then three columns at their greatest
  // widths, each with its gap of two.
  EXPECT_EQ(cut[1].substr(4 + 20 + 2 + 14 + 2 + 20 + 2), "no job");
  EXPECT_EQ(cut.back(), "No more tags: the bench ends once its work is over.");
  // Two adapters' by-id names, alike but for their ends: each shows by its end.
  const std::vector<WorkRow> by_id = {{"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1AAA-if00-port0", "", "", "waiting"},
                                      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1BBB-if00-port0", "", "", "waiting"}};
  TagEntry two;
  two.rows = 2;
  const std::vector<std::string> ends = work_table(by_id, two, {}, 80, 24);
  // Three dots and the last 17 characters make up the 20 columns, which keeps the part where the
  // names differ.
  EXPECT_EQ(ends[1], "> 1 ...0K1AAA-if00-port0            waiting");
  EXPECT_EQ(ends[2], "  2 ...0K1BBB-if00-port0            waiting");
  // More ports than the screen has rows: the entry line stays.
  const std::vector<WorkRow> many(40, WorkRow{"sim:", "", "", "waiting"});
  TagEntry forty;
  forty.rows = 40;
  // The heading and 40 rows make 41 lines, cut to 23 so that the entry line is the 24th. No room
  // is left for messages, so none of the 30 appear.
  const std::vector<std::string> clipped = work_table(many, forty, messages, 80, 24);
  ASSERT_EQ(clipped.size(), 24u);
  EXPECT_EQ(clipped.back(), "Tag for port 1 (sim:): ");
}

}  // namespace
