// The message boxes on a real terminal: boxdemo runs in a private tmux server with an
// 80x25 window, and the test reads the pane (characters, colours, cursor) as a
// technician would see it. Also boxdemo without a terminal: lines on standard error.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testing/shell.h"
#include "testing/temp_dir.h"

namespace {

const std::string BOXDEMO = std::string(SUITE_BIN_DIR) + "/boxdemo";

bool tmux_available() { return run_command("tmux -V >/dev/null 2>&1") == 0; }

// One cell of the pane as capture-pane -e reports it.
struct Cell {
  std::string ch = " ";  // one character, UTF-8
  int fg = -1;           // 0-15, -1 = default
  int bg = -1;
  bool bold = false;
  bool reverse = false;
};
using Pane = std::vector<std::vector<Cell>>;

// Applies one SGR sequence's parameters to the running state.
void apply_sgr(const std::string& params, Cell& state) {
  std::vector<int> p;
  size_t start = 0;
  while (start <= params.size()) {
    size_t end = params.find_first_of(";:", start);
    if (end == std::string::npos) end = params.size();
    p.push_back(end > start ? std::stoi(params.substr(start, end - start)) : 0);
    start = end + 1;
  }
  for (size_t i = 0; i < p.size(); ++i) {
    int v = p[i];
    if (v == 0) state = Cell{};
    else if (v == 1) state.bold = true;
    else if (v == 22) state.bold = false;
    else if (v == 7) state.reverse = true;
    else if (v == 27) state.reverse = false;
    else if (v >= 30 && v <= 37) state.fg = v - 30;
    else if (v == 39) state.fg = -1;
    else if (v >= 40 && v <= 47) state.bg = v - 40;
    else if (v == 49) state.bg = -1;
    else if (v >= 90 && v <= 97) state.fg = v - 90 + 8;
    else if (v >= 100 && v <= 107) state.bg = v - 100 + 8;
    else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
      (v == 38 ? state.fg : state.bg) = p[i + 2];
      i += 2;
    }
  }
}

// The VT100 line-drawing set, as the UTF-8 characters a terminal shows for it.
std::string line_drawing_character(char c) {
  switch (c) {
    case 'l': return "┌";
    case 'k': return "┐";
    case 'm': return "└";
    case 'j': return "┘";
    case 'q': return "─";
    case 'x': return "│";
    case '0': return "█";
    case 'a': return "▒";
    default: return std::string(1, c);
  }
}

Pane parse_pane(const std::string& text) {
  Pane pane;
  Cell state;
  bool line_drawing = false;
  std::vector<Cell> row;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      row.resize(80);
      pane.push_back(row);
      row.clear();
      ++i;
    } else if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = text.find_first_of("ABCDEFGHJKSTfhlmnsu", i + 2);
      if (end == std::string::npos) break;
      if (text[end] == 'm') apply_sgr(text.substr(i + 2, end - i - 2), state);
      i = end + 1;
    } else if (c == 0x1B) {
      i += 2;  // a two-byte escape such as a character set selection
    } else if (c == 0x0E || c == 0x0F) {
      // Shift out and in: tmux marks the cells drawn with the line-drawing set.
      line_drawing = c == 0x0E;
      ++i;
    } else {
      size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      Cell cell = state;
      cell.ch = text.substr(i, length);
      if (line_drawing && length == 1) cell.ch = line_drawing_character(text[i]);
      row.push_back(cell);
      i += length;
    }
  }
  if (!row.empty()) pane.push_back(row);
  pane.resize(25, std::vector<Cell>(80));
  for (auto& r : pane) r.resize(80);
  return pane;
}

std::string row_text(const Pane& pane, int r, int from, int to) {
  std::string s;
  for (int c = from; c < to; ++c) s += pane[r][c].ch;
  return s;
}

// A private tmux server running one 80x25 pane with a script around boxdemo.
class TerminalRun {
 public:
  // term: the terminal type the program is told it runs on (tmux's own when empty).
  explicit TerminalRun(const std::string& term = "") {
    socket_ = dir_.file("tmux.sock");
    write_file(dir_.file("tmux.conf"),
               "set -g status off\nset -g default-terminal screen\nset -g remain-on-exit off\n");
    write_file(dir_.file("run.sh"),
               // As an interactive shell does, the script outlives an interrupt of its
               // program; a trap with a command leaves the program's disposition default.
               "trap ':' INT\n"
               "printf 'user screen line one\\n\\033[32mgreen words\\033[0m and plain\\n'\n"
               "stty -g > " + shell_quote(dir_.file("stty.before")) + "\n" +
               shell_quote(BOXDEMO) + " --wait-for " + shell_quote(dir_.file("go")) +
               " --keys-to " + shell_quote(dir_.file("keys")) + "\n"
               "status=$?\n"
               "stty -g > " + shell_quote(dir_.file("stty.after")) + "\n"
               "echo $status > " + shell_quote(dir_.file("status.tmp")) + "\n"
               "mv " + shell_quote(dir_.file("status.tmp")) + " " + shell_quote(dir_.file("status")) + "\n"
               "exec sleep 600\n");
    std::string env = term.empty() ? "" : "env TERM=" + shell_quote(term) + " ";
    started_ = tmux("new-session -d -s demo -x 80 -y 25 " +
                    shell_quote(env + "sh " + shell_quote(dir_.file("run.sh")))) == 0;
  }
  ~TerminalRun() { tmux("kill-server"); }

  bool started() const { return started_; }
  int tmux(const std::string& args, std::string* out = nullptr) {
    return run_command("tmux -S " + shell_quote(socket_) + " -f " + shell_quote(dir_.file("tmux.conf")) + " " + args +
                   (out == nullptr ? " >/dev/null 2>&1" : " 2>/dev/null"),
               out);
  }
  std::string capture() {
    std::string out;
    tmux("capture-pane -p -e -N -t demo", &out);
    return out;
  }
  Pane pane() { return parse_pane(capture()); }
  std::string cursor() {
    std::string out;
    tmux("display-message -p -t demo '#{cursor_x},#{cursor_y}'", &out);
    return out;
  }
  void start_boxdemo() { write_file(dir_.file("go"), ""); }
  void keys(const std::string& keys) { tmux("send-keys -t demo " + keys); }
  std::string file(const std::string& name) { return read_file(dir_.file(name)); }
  // Polls the pane until pred holds; at most about 10 s, no fixed wait.
  bool wait_for(const std::function<bool(const Pane&)>& pred) {
    return poll_until([&] { return pred(pane()); });
  }
  bool wait_for_file(const std::string& name) { return wait_for_file_at(dir_.file(name)); }

 private:
  TempDir dir_;
  std::string socket_;
  bool started_ = false;
};

bool shows(const Pane& pane, int r, int c, const std::string& text) {
  return row_text(pane, r, c, c + static_cast<int>(text.size())) == text;
}

bool frame_colours(const Cell& cell) {
  // Bright white on red: white with bold in an 8-colour terminal, or colour 15.
  return cell.bg == 1 && ((cell.fg == 7 && cell.bold) || cell.fg == 15) && !cell.reverse;
}
bool message_colours(const Cell& cell) {
  return (cell.bg == -1 || cell.bg == 0) && ((cell.fg == 3 && cell.bold) || cell.fg == 11);
}

// Runs boxdemo through both boxes and ends the second with `last_key`; checks the screen
// at each step and that the user's screen, cursor and terminal modes come back.
// first_key ends the stand-by box; boxdemo reports the code it read as first_code.
void run_boxdemo(const std::string& first_key, int first_code, const std::string& last_key,
                 int expected_status) {
  TerminalRun term;
  ASSERT_TRUE(term.started()) << "tmux could not start a session";
  ASSERT_TRUE(term.wait_for([](const Pane& p) { return shows(p, 1, 0, "green words"); }))
      << term.capture();
  ASSERT_TRUE(term.wait_for_file("stty.before"));
  std::string before = term.capture();
  std::string cursor_before = term.cursor();
  term.start_boxdemo();

  // The stand-by box with its progress bar, waiting for a key.
  ASSERT_TRUE(term.wait_for([](const Pane& p) { return shows(p, 12, 10 + 23, "Reading radio."); }))
      << term.capture();
  Pane p = term.pane();
  EXPECT_EQ(p[10][10].ch, "┌");
  EXPECT_EQ(p[10][70].ch, "┐");
  EXPECT_EQ(p[16][10].ch, "└");
  EXPECT_EQ(p[16][70].ch, "┘");
  EXPECT_EQ(row_text(p, 10, 11, 14), "───");
  EXPECT_EQ(p[13][10].ch, "│");
  EXPECT_EQ(p[13][70].ch, "│");
  EXPECT_EQ(row_text(p, 14, 10 + 22, 10 + 22 + 16), "Please Stand By.");
  EXPECT_EQ(row_text(p, 15, 20, 22), "██");
  EXPECT_EQ(row_text(p, 15, 40, 42), "▒▒");
  EXPECT_EQ(row_text(p, 15, 60, 65), "  50%");
  EXPECT_EQ(row_text(p, 17, 0, 80), std::string(80, ' ')) << "nothing below the box";
  EXPECT_TRUE(frame_colours(p[10][10]));
  EXPECT_TRUE(frame_colours(p[16][40]));
  EXPECT_TRUE(message_colours(p[12][33]));
  EXPECT_TRUE(message_colours(p[14][32]));

  // The continue box with a second line: 8 rows, prompt on row 5, cursor after it.
  term.keys(first_key);
  ASSERT_TRUE(term.wait_for([](const Pane& q) { return shows(q, 15, 10 + 17, "Press enter to continue."); }))
      << term.capture();
  p = term.pane();
  EXPECT_EQ(p[10][10].ch, "┌");
  EXPECT_EQ(p[10][70].ch, "┐");
  EXPECT_EQ(p[17][10].ch, "└");
  EXPECT_EQ(p[17][70].ch, "┘");
  EXPECT_EQ(p[16][10].ch, "│");
  EXPECT_TRUE(shows(p, 12, 20, "Failed to Restore initialized Comm Port."));
  EXPECT_TRUE(shows(p, 13, 20, "   ERROR:  Interrupts still active     "));
  EXPECT_EQ(row_text(p, 16, 11, 70), std::string(59, ' ')) << "the progress bar is gone";
  EXPECT_TRUE(frame_colours(p[17][70]));
  EXPECT_TRUE(message_colours(p[12][20]));
  EXPECT_TRUE(message_colours(p[15][27]));
  EXPECT_EQ(term.cursor(), "51,15\n");
  EXPECT_EQ(term.file("keys"), std::to_string(first_code) + "\n") << "one keystroke, one code";

  // A key ends the box; the user's screen comes back as it was.
  term.keys(last_key);
  ASSERT_TRUE(term.wait_for_file("status")) << term.capture();
  EXPECT_EQ(term.file("status"), std::to_string(expected_status) + "\n");
  EXPECT_EQ(term.capture(), before);
  EXPECT_EQ(term.cursor(), cursor_before);
  EXPECT_EQ(term.file("stty.after"), term.file("stty.before")) << "terminal modes given back";
}

TEST(ScreenTerminal, BoxesOnARealTerminalAndTheScreenGivenBack) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed: the real terminal test needs it";
  // F1 is one keystroke: KEY_EXTENDED + scan code 0x3B, nothing left over for the next box.
  run_boxdemo("F1", 0x13B, "Down", 0);
}

TEST(ScreenTerminal, InterruptGivesTheTerminalBackAndEndsWith130) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed: the real terminal test needs it";
  run_boxdemo("y", 'y', "C-c", 130);
}

TEST(ScreenTerminal, TerminalWithoutColoursIsTheMonochromeDisplay) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed: the real terminal test needs it";
  TerminalRun term("vt100");
  ASSERT_TRUE(term.started()) << "tmux could not start a session";
  ASSERT_TRUE(term.wait_for_file("stty.before"));
  term.start_boxdemo();
  ASSERT_TRUE(term.wait_for([](const Pane& p) { return shows(p, 12, 10 + 23, "Reading radio."); }))
      << term.capture();
  Pane p = term.pane();
  EXPECT_EQ(p[10][10].ch, "┌");
  EXPECT_EQ(p[16][70].ch, "┘");
  // The frame in reverse video, the text (attribute 14) intense and not reversed.
  for (const Cell& frame : {p[10][10], p[10][40], p[13][70], p[16][10]}) {
    EXPECT_TRUE(frame.reverse);
    EXPECT_LT(frame.bg, 0) << "no colour on a monochrome display";
  }
  EXPECT_TRUE(p[12][33].bold && !p[12][33].reverse);
  EXPECT_TRUE(p[14][32].bold && !p[14][32].reverse);
  EXPECT_TRUE(!p[13][40].reverse) << "inside the box";
  term.keys("n");
  ASSERT_TRUE(term.wait_for_file("status")) << term.capture();
  EXPECT_EQ(term.file("status"), "1\n");
  EXPECT_EQ(term.file("stty.after"), term.file("stty.before"));
}

TEST(ScreenTerminal, WithoutATerminalBoxesAreLinesOnStandardError) {
  TempDir dir;
  std::string err = dir.file("err");
  // End of input answers the question with no.
  EXPECT_EQ(run_command(shell_quote(BOXDEMO) + " </dev/null 2>" + shell_quote(err)), 1);
  // The progress bar at 50% becomes a line of its own.
  EXPECT_EQ(read_file(err), "boxdemo: Reading radio.\nboxdemo: Reading radio. 50%\n");
  EXPECT_EQ(run_command("printf y | " + shell_quote(BOXDEMO) + " 2>" + shell_quote(err) + " >" + shell_quote(dir.file("out"))), 0);
  EXPECT_EQ(read_file(err),
            "boxdemo: Reading radio.\n"
            "boxdemo: Reading radio. 50%\n"
            "boxdemo: Failed to Restore initialized Comm Port.\n"
            "boxdemo: ERROR:  Interrupts still active\n");
  EXPECT_EQ(read_file(dir.file("out")), "") << "nothing on standard output";
}

}  // namespace
