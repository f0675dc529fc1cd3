// The setup file: where it is looked for and which port it selects.
#include "personality/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "screen/screen.h"
#include "testing/program_file_system.h"
#include "testing/temp_dir.h"

namespace {

TEST(Setup, ProgramDirectory) {
  struct Case {
    const char* path;
    char separator;
    int fold;
    int result;
    const char* dir;
  };
  const Case cases[] = {
      {"c:\\tools\\radio\\radwrite.exe", '\\', 1, 1, "C:\\TOOLS\\RADIO"},
      {"radwrite.exe", '\\', 1, 0, "RADWRITE.EXE"},  // no separator: nothing is cut
      {"C:\\RADREAD.EXE", '\\', 1, 1, "C:"},
      {"/opt/Radio Tools/bin/radwrite", '/', 0, 1, "/opt/Radio Tools/bin"},
      {"/radread", '/', 0, 1, ""},
  };
  for (const Case& c : cases) {
    char out[80];
    EXPECT_EQ(program_directory(c.path, c.separator, c.fold, out, sizeof out), c.result) << c.path;
    EXPECT_STREQ(out, c.dir) << c.path;
  }
  // A path that does not fit the buffer (79 characters and the NUL) is not cut short.
  std::string longest(79, 'a'), too_long(80, 'a');
  char out[80];
  EXPECT_EQ(program_directory(longest.c_str(), '\\', 1, out, sizeof out), 0);
  EXPECT_EQ(program_directory(too_long.c_str(), '\\', 1, out, sizeof out), -1);
  EXPECT_STREQ(out, "");
}

TEST(Setup, FileLiesBesideTheProgram) {
  ProgramFileSystem fs;
  char out[SETUP_PATH_SIZE];
  fs.program = "/usr/Local/bin/radwrite";
  ASSERT_EQ(setup_file_path(fs, "radwrite", out, sizeof out), 1);
  EXPECT_STREQ(out, "/usr/Local/bin/kpz.ovr");
  fs.program = "/" + std::string(SETUP_PATH_SIZE - 8, 'd') + "/radwrite";  // no room for the name
  EXPECT_EQ(setup_file_path(fs, "radwrite", out, sizeof out), 0);

  // The real program path is that of the running executable.
  PosixFileSystem posix;
  ASSERT_EQ(setup_file_path(posix, "whatever", out, sizeof out), 1);
  EXPECT_NE(std::string(out).find("/tests/kpz.ovr"), std::string::npos) << out;
}

TEST(Setup, PortIndexFromByteTen) {
  struct Case {
    std::string bytes;
    int index;
  };
  auto with_port = [](uint8_t b) {
    std::string s(SETUP_FILE_SIZE, '\0');
    s[SETUP_PORT_BYTE] = static_cast<char>(b);
    return s;
  };
  const Case cases[] = {
      {with_port(1), 0},  {with_port(2), 1},  {with_port(3), 2}, {with_port(0x12), 1},
      {with_port(0), 15}, {std::string(5, '\x02'), 15},  // short: byte 10 reads as 0
      {with_port(2) + std::string(100, '\x01'), 1},        // long: the first 97 bytes count
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_file(dir.file("kpz.ovr"), c.bytes);
    chmod(dir.file("kpz.ovr").c_str(), 0444);  // read-only is enough
    ProgramFileSystem fs;
    screen_open(nullptr, fs, "radwrite");
    EXPECT_EQ(read_setup_file(fs, dir.file("kpz.ovr").c_str()), c.index);
    screen_close();
    EXPECT_EQ(fs.err(), "");
    chmod(dir.file("kpz.ovr").c_str(), 0644);
  }
}

TEST(Setup, MissingFileIsReportedAndSelectsCom1) {
  struct Case {
    const char* path;
    const char* second_line;
  };
  const Case cases[] = {
      {nullptr, "Using COM1; no place to look in."},
      {"/no/such/kpz.ovr", "Using COM1; looked in /no/such."},
  };
  for (const Case& c : cases) {
    ProgramFileSystem fs;
    screen_open(nullptr, fs, "radread");
    EXPECT_EQ(read_setup_file(fs, c.path), 0);
    screen_close();
    EXPECT_EQ(fs.err(), std::string("radread: Cannot open setup file.\nradread: ") +
                            c.second_line + "\n");
  }
}

}  // namespace
