// The one rule for every file a run writes, through the real programs: an
// output that is an input or another output, under any name or link, is
// refused with exit status 2 naming both, and nothing is read, sent or written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/posix_file.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"

namespace {

const std::string BIN = SUITE_BIN_DIR;

std::string example() { return read_file(std::string(SUITE_SOURCE_DIR) + "/examples/RADIO1"); }

TEST(RunFiles, AnOutputNamingAnInputIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* command;  // run in the scratch folder, with the programs' folder as $B
    const char* clash;    // what standard error must say
  };
  const Case cases[] = {
      {"RADIO_COM1=sim: $B/radwrite --trace P P",
       "radwrite: the personality file P and --trace P are the same file\n"},
      {"echo n | RADIO_COM1=sim: $B/radread --trace P P",
       "radread: the personality file P and --trace P are the same file\n"},
      {"$B/radwrite --image P P", "radwrite: the personality file P and --image P are the same file\n"},
      {"RADIO_COM1=sim: $B/radwrite --backup ./P P",
       "radwrite: the personality file P and --backup ./P are the same file\n"},
      {"RADIO_COM1=sim: $B/radwrite --backup link.img P",
       "radwrite: the personality file P and --backup link.img are the same file\n"},
      {"RADIO_COM1=sim: $B/radwrite --backup ./WANT --restore WANT",
       "radwrite: --restore WANT and --backup ./WANT are the same file\n"},
      {"$B/radread --image WANT ./WANT", "radread: --image WANT and the personality file ./WANT"},
      {"RADIO_COM1=sim: $B/radread --save-image NEW --trace ./NEW COPY",
       "radread: --trace ./NEW and --save-image NEW are the same file\n"},
      {"RADIO_COM1=sim: $B/radread --save-image new-link COPY --trace NEW",
       "radread: --trace NEW and --save-image new-link are the same file\n"},
      {"$B/perconv P link.csv", "perconv: the input P and the output link.csv are the same file\n"},
      {"$B/perconv P.csv --into P ./P", "perconv: --into P and the output ./P are the same file\n"},
      {"$B/perprint P link.img", "perprint: the personality file P and the report link.img"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string personality = example();
    write_file(dir.file("P"), personality);
    write_file(dir.file("P.csv"), "Location,Name,Frequency\n");
    std::string want(512, '\x5a');
    write_file(dir.file("WANT"), want);
    ASSERT_EQ(symlink("P", dir.file("link.csv").c_str()), 0);
    ASSERT_EQ(symlink("P", dir.file("link.img").c_str()), 0);
    ASSERT_EQ(symlink("NEW", dir.file("new-link").c_str()), 0);
    const std::vector<std::string> before = dir.entries();
    std::string err;
    const int status = run_command("cd " + shell_quote(dir.path()) + " && B=" + shell_quote(BIN) +
                                       " && { " + c.command + "; } 2>&1 >/dev/null",
                                   &err);
    EXPECT_EQ(status, 2) << c.command << "\n" << err;
    EXPECT_NE(err.find(c.clash), std::string::npos) << c.command << "\n" << err;
    EXPECT_EQ(read_file(dir.file("P")), personality) << c.command;
    EXPECT_EQ(read_file(dir.file("WANT")), want) << c.command;
    EXPECT_EQ(dir.entries(), before) << c.command;
  }
}

// The setup file beside the program is read by a radio run, and no output
// of the run replaces it.
TEST(RunFiles, TheSetupFileIsAnInput) {
  TempDir dir;
  write_file(dir.file("P"), example());
  const std::string setup = read_file(BIN + "/kpz.ovr");
  write_file(dir.file("kpz.ovr"), setup);
  ASSERT_EQ(run_command("cp " + shell_quote(BIN + "/radwrite") + " " + shell_quote(dir.path())), 0);
  std::string err;
  const int status = run_command("cd " + shell_quote(dir.path()) +
                                     " && RADIO_COM1=sim: ./radwrite --trace kpz.ovr P 2>&1 >/dev/null",
                                 &err);
  EXPECT_EQ(status, 2) << err;
  EXPECT_EQ(err, "radwrite: the setup file " + dir.file("kpz.ovr") +
                     " and --trace kpz.ovr are the same file\n");
  EXPECT_EQ(read_file(dir.file("kpz.ovr")), setup);
  EXPECT_EQ(read_file(dir.file("P")), example());
}

// A program started with a standard descriptor closed opens /dev/null there
// first: nothing it opens later (a transcript, a serial device) takes the
// place of standard error, so no message lands in it.
TEST(RunFiles, ClosedStandardDescriptorsGetDevNull) {
  struct Case {
    const char* command;
    const char* file;     // a file the messages must not reach
    const char* program;  // their start
  };
  const Case cases[] = {
      {"RADIO_COM1=sim: $B/radwrite --trace T P 2>&-", "T", "radwrite:"},
      {"RADIO_COM1=sim: $B/radread --trace T NEW 2>&-", "T", "radread:"},
      {"RADIO_COM1=sim: $B/radread --trace T NEW 1>&- 2>&-", "T", "radread:"},
      {"$B/perconv P out.json 2>&- 1>&- 0<&-", "out.json", "perconv:"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("P"), example());
    const int status = run_command("cd " + shell_quote(dir.path()) + " && B=" + shell_quote(BIN) +
                                   " && " + c.command);
    EXPECT_EQ(status, 0) << c.command;
    const std::string written = read_file(dir.file(c.file));
    EXPECT_FALSE(written.empty()) << c.command;
    EXPECT_EQ(written.find(c.program), std::string::npos) << c.command << "\n" << written;
  }
}

TEST(RunFiles, OpenStandardStreamsFillsOnlyTheClosedOnes) {
  struct stat null_device;
  ASSERT_EQ(stat("/dev/null", &null_device), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // In the child: 0 and 2 closed, 1 kept; after the call 0 and 2 are
    // /dev/null, 1 is what it was, and the next descriptor opened is above them.
    struct stat before, after;
    if (fstat(1, &before) != 0) _exit(10);
    close(0);
    close(2);
    if (open_standard_streams() != 1) _exit(11);
    for (int fd : {0, 2}) {
      struct stat st;
      if (fstat(fd, &st) != 0 || st.st_rdev != null_device.st_rdev) _exit(12 + fd);
    }
    if (fstat(1, &after) != 0 || after.st_ino != before.st_ino) _exit(15);
    const int next = open("/dev/null", O_RDONLY);
    _exit(next > 2 ? 0 : 16);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A fifo where a data file belongs, and standard input that never ends, are
// refused at once with the fifo named: nothing waits for a writer or a reader.
TEST(RunFiles, FifosAndEndlessInputNeverHoldARun) {
  struct Case {
    const char* command;
    int status;
    const char* said;  // a part of standard error
  };
  const Case cases[] = {
      {"RADIO_COM1=sim: $B/radwrite --restore FIFO", 3, "FIFO"},
      {"RADIO_COM1=sim: $B/radwrite --trace FIFO P", 3, "Cannot create the trace file."},
      {"$B/radwrite --image out.img FIFO", 3, "FIFO"},
      {"$B/radread --image FIFO NEW", 4, "cannot read image file FIFO: Is a fifo or socket"},
      {"$B/perprint FIFO", 1, "perprint: cannot read FIFO: Is a fifo or socket, not a regular file"},
      {"$B/perprint P FIFO", 1, "perprint: cannot create report file FIFO: Is a fifo or socket"},
      {"$B/perconv FIFO.json out.per", 1, "perconv: FIFO.json: cannot read: Is a fifo or socket"},
      {"$B/perconv P FIFO.json", 1, "perconv: FIFO.json: cannot write"},
      {"$B/radfleet log FIFO", 1, "radfleet: cannot read the log FIFO: Is a fifo or socket"},
      {"RADIO_COM1=sim: $B/radread P </dev/zero", 0, "kept (not replaced)"},
      {"yes maybe | RADIO_COM1=sim: $B/radread P", 0, "kept (not replaced)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("P"), example());
    ASSERT_EQ(mkfifo(dir.file("FIFO").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.file("FIFO.json").c_str(), 0600), 0);
    std::string err;
    const int status = run_command("cd " + shell_quote(dir.path()) + " && export B=" + shell_quote(BIN) +
                                       " && { timeout 20 sh -c " + shell_quote(c.command) +
                                       "; } 2>&1 >/dev/null",
                                   &err);
    EXPECT_EQ(status, c.status) << c.command << "\n" << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << c.command << "\n" << err;
    EXPECT_EQ(read_file(dir.file("P")), example()) << c.command;
  }
}

// The setup file that is a fifo counts as none: the run goes on with COM1.
TEST(RunFiles, ASetupFileThatIsAFifoIsNotWaitedFor) {
  TempDir dir;
  write_file(dir.file("P"), example());
  ASSERT_EQ(mkfifo(dir.file("kpz.ovr").c_str(), 0600), 0);
  ASSERT_EQ(run_command("cp " + shell_quote(BIN + "/radwrite") + " " + shell_quote(dir.path())), 0);
  std::string err;
  const int status = run_command("cd " + shell_quote(dir.path()) +
                                     " && XDG_CONFIG_HOME=" + shell_quote(dir.path()) +
                                     " RADIO_COM1=sim: timeout 20 ./radwrite P 2>&1 >/dev/null",
                                 &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("Cannot open setup file."), std::string::npos) << err;
}

// The output of `command` (run in `dir` with $B the programs' folder) on a
// pseudo-terminal as its standard output and error: what a technician sees.
std::string on_a_terminal(const TempDir& dir, const std::string& command) {
  const int far = posix_openpt(O_RDWR | O_NOCTTY);
  if (far < 0 || grantpt(far) != 0 || unlockpt(far) != 0) return "no pseudo-terminal";
  const std::string near = ptsname(far);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int tty = open(near.c_str(), O_RDWR);
    if (tty < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    dup2(tty, 1);
    dup2(tty, 2);
    setenv("B", BIN.c_str(), 1);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  for (;;) {
    struct pollfd p = {far, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = read(far, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child and its terminal are gone
    seen.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(far);
  return seen;
}

// Text from outside (a file's radio text, a file name, a log's strings)
// reaches a terminal with its control characters shown as '?': an ESC
// sequence can neither retitle nor clear the screen nor forge a row. A file
// keeps every byte.
TEST(RunFiles, ControlCharactersFromOutsideNeverReachATerminal) {
  TempDir dir;
  std::string hostile = example();
  const std::string text = "\x1b]0;owned\a\x1b[2J";  // a title, a bell, a cleared screen
  hostile.replace(19, text.size(), text);            // the first line of radio text
  write_file(dir.file("HOSTILE"), hostile);
  write_file(dir.file("log.jsonl"),
             "{\"device\":\"sim:\",\"operation\":\"write\",\"state\":\"done\",\"result\":\"ok\\r"
             "\\n2026-12-24 03:40:05  FORGED\\u001b[2J\"}\n");
  const std::string name = std::string("n\x1b[2Jame");
  const char* commands[] = {
      "$B/perprint HOSTILE",
      "$B/radfleet log log.jsonl",
      "$B/perprint 'n\033[2Jame'",
      "$B/radwrite --image out.img 'n\033[2Jame'",
      "$B/perconv 'n\033[2Jame.json' out.per",
  };
  for (const char* command : commands) {
    const std::string seen = on_a_terminal(dir, command);
    EXPECT_FALSE(seen.empty()) << command;
    for (char c : seen) {
      const unsigned char u = static_cast<unsigned char>(c);
      EXPECT_FALSE((u < 0x20 && c != '\n' && c != '\r' && c != '\f') || u == 0x7F)
          << command << ": byte " << static_cast<int>(u) << " in\n" << seen;
      if (u < 0x20 && c != '\n' && c != '\r' && c != '\f') break;
    }
    // The terminal's own CR before each LF is the only CR.
    EXPECT_EQ(seen.find("\r\r"), std::string::npos) << command;
  }
  EXPECT_EQ(on_a_terminal(dir, "$B/radfleet log log.jsonl").find("\n2026-12-24 03:40:05  FORGED"),
            std::string::npos);
  // Into a file the report keeps the radio text's bytes.
  ASSERT_EQ(run_command("cd " + shell_quote(dir.path()) + " && " + shell_quote(BIN + "/perprint") +
                        " HOSTILE report.txt"),
            1 - 1);
  EXPECT_NE(read_file(dir.file("report.txt")).find(text), std::string::npos);
}

// New names are one file when they would be made as one: the same name in
// the same directory, also through a link to a name not made yet.
TEST(RunFiles, NamesNotMadeYetCompareByDirectoryAndName) {
  TempDir dir;
  PosixFileSystem fs;
  ASSERT_EQ(symlink("new", dir.file("to-new").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub", dir.file("sub-link").c_str()), 0);
  write_file(dir.file("old"), "x");
  struct Case {
    std::string a, b;
    int same;
  };
  const Case cases[] = {
      {dir.file("new"), dir.file("new"), 1},
      {dir.file("new"), dir.path() + "/./new", 1},
      {dir.file("new"), dir.file("to-new"), 1},
      {dir.file("sub/new"), dir.file("sub-link/new"), 1},
      {dir.file("new"), dir.file("sub/new"), 0},
      {dir.file("new"), dir.file("other"), 0},
      {dir.file("new"), dir.file("old"), 0},
      {dir.file("old"), dir.path() + "/../" + dir.path().substr(dir.path().rfind('/') + 1) + "/old", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(fs.same_file(c.a.c_str(), c.b.c_str()), c.same) << c.a << " " << c.b;
}

}  // namespace
