// radsim --count: several radios at once, each with its own terminal and memory.
#include "sim/radsim_main.h"
#include "sim/radio_options.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <set>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

// Checks the file numbering and the refused option combinations within the test process, then runs
// a real radsim with three radios. That run collects the terminal paths, talks to each radio,
// stops the program, and only then examines its messages and the memory files, which are saved at
// the end.
TEST(RadsimCount, NumberedFiles) {
  const std::pair<const char*, const char*> names[] = {
      {"radio.img", "radio-2.img"},   {"/tmp/a.b/mem", "/tmp/a.b/mem-2"},
      {"dir/.radio", "dir/.radio-2"}, {"x.tar.gz", "x.tar-2.gz"},
      {"", ""},
  };
  for (const auto& [path, numbered] : names) EXPECT_EQ(numbered_path(path, 2), numbered) << path;
}

TEST(RadsimCount, Refusals) {
  // 0 and 65 lie just outside the accepted range of 1 to 64. The whole message is compared, so a
  // change of wording must be made here too.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--count", "0"}, "--count takes a number of radios from 1 to 64"},
      {{"--count", "65"}, "--count takes a number of radios from 1 to 64"},
      {{"--count", "2", "--tcp", "5000"}, "--count serves pseudo-terminals; with --tcp there is one radio"},
  };
  for (const auto& [args, message] : cases) {
    RadioOptions options;
    std::string error;
    EXPECT_FALSE(parse_radio_options(args, options, error));
    EXPECT_EQ(error, message);
  }
}

// Sends "PROG" at 300 bit/s on `path` and waits up to a second for the radio's 'H';
// then "G9" at 1200 bit/s, so the radio leaves programming mode again.
bool radio_answers(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  termios t;
  tcgetattr(fd, &t);
  // Raw mode turns off echo and line buffering, so "PROG" passes without a newline and a single
  // 'H' can be read.
  cfmakeraw(&t);
  cfsetispeed(&t, B300);
  cfsetospeed(&t, B300);
  tcsetattr(fd, TCSANOW, &t);
  bool answered = write(fd, "PROG", 4) == 4;
  char c = 0;
  pollfd p = {fd, POLLIN, 0};
  // The read comes only after poll reports data, so a silent radio cannot block the test.
  answered = answered && poll(&p, 1, 1000) == 1 && read(fd, &c, 1) == 1 && c == 'H';
  cfsetispeed(&t, B1200);
  cfsetospeed(&t, B1200);
  tcsetattr(fd, TCSANOW, &t);
  // The write stands first so that "G9" is sent even when no 'H' came.
  answered = write(fd, "G9", 2) == 2 && answered;
  usleep(100000);
  close(fd);
  return answered;
}

TEST(RadsimCount, EachRadioHasItsTerminalAndMemory) {
  TempDir dir;
  ChildProcess radsim({"radsim", "--count", "3", "--memory", dir.file("m.img")});
  const std::vector<std::string> lines = radsim.output_lines(3, 5);
  // Must stop the test here on failure, since `lines` is indexed by radio number further down.
  ASSERT_EQ(lines.size(), 3u) << "radsim gave " << radsim.out() << radsim.err();
  // A set drops duplicates, so three entries prove three different terminals. It also loses the
  // radios' order, which is why the message check uses `lines`.
  const std::set<std::string> paths(lines.begin(), lines.end());
  EXPECT_EQ(paths.size(), 3u) << radsim.out();
  for (const std::string& path : paths) {
    EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    EXPECT_TRUE(radio_answers(path)) << path;
  }
  radsim.signal(SIGTERM);
  EXPECT_EQ(radsim.wait(), 0);
  // Standard error says which files each terminal has, in the order of the paths.
  for (int k = 1; k <= 3; ++k) {
    const std::string told = "radsim: " + lines[static_cast<size_t>(k - 1)] + ": memory " +
                             dir.file("m-" + std::to_string(k) + ".img") + ", transcript none\n";
    EXPECT_NE(radsim.err().find(told), std::string::npos) << radsim.err();
  }
  for (int k = 1; k <= 3; ++k) {
    struct stat st;
    const std::string memory = dir.file("m-" + std::to_string(k) + ".img");
    ASSERT_EQ(stat(memory.c_str(), &st), 0) << memory;
    EXPECT_EQ(st.st_size, 512);
  }
  // The unnumbered name must not have been created by any of the radios.
  EXPECT_EQ(access(dir.file("m.img").c_str(), F_OK), -1);
}

}  // namespace
