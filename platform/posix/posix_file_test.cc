// The POSIX file services, above all the atomic replace under injected faults.
#include "platform/posix/posix_file.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace {

TEST(PosixFile, ReadWriteLengthExists) {
  TempDir dir;
  PosixFileSystem fs;
  std::string path = dir.file("f");
  EXPECT_EQ(fs.exists(path.c_str()), 0);
  EXPECT_EQ(fs.open(path.c_str(), FileMode::read), NO_FILE);
  EXPECT_STREQ(fs.last_error(), "No such file or directory");

  FileHandle out = fs.open(path.c_str(), FileMode::create);
  ASSERT_NE(out, NO_FILE);
  EXPECT_EQ(fs.write(out, "hello", 5), 5);
  EXPECT_EQ(fs.close(out), 1);
  EXPECT_EQ(fs.exists(path.c_str()), 1);

  FileHandle in = fs.open(path.c_str(), FileMode::update);
  ASSERT_NE(in, NO_FILE);
  char buf[16] = {};
  EXPECT_EQ(fs.read(in, buf, sizeof buf), 5);  // short only at the end of the file
  EXPECT_EQ(fs.length(in), 5);
  EXPECT_EQ(fs.close(in), 1);
  EXPECT_EQ(std::string(buf), "hello");
}

TEST(PosixFile, DirectoryIsNotAFile) {
  TempDir dir;
  PosixFileSystem fs;
  EXPECT_EQ(fs.open(dir.path().c_str(), FileMode::read), NO_FILE);
  EXPECT_STREQ(fs.last_error(), "Is a directory");
}

TEST(PosixFile, ReplaceCreatesAndReplacesKeepingMode) {
  TempDir dir;
  PosixFileSystem fs;
  std::string path = dir.file("p");
  ASSERT_EQ(fs.replace(path.c_str(), "first", 5), 1);
  EXPECT_EQ(read_file(path), "first");
  chmod(path.c_str(), 0640);
  ASSERT_EQ(fs.replace(path.c_str(), "second!", 7), 1);
  EXPECT_EQ(read_file(path), "second!");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"p"});
}

struct ReplaceFault {
  const char* name;
  int write_at, fsync_at, rename_at;
  unsigned long partial;
  const char* reason;
};

// The fault in words, for the test's name in a listing and in a failure.
void PrintTo(const ReplaceFault& f, std::ostream* os) {
  *os << f.name << ":";
  if (f.write_at != 0) *os << " write call " << f.write_at;
  if (f.fsync_at != 0) *os << " fsync call " << f.fsync_at;
  if (f.rename_at != 0) *os << " rename call " << f.rename_at;
  *os << " fails";
  if (f.partial != 0) *os << " after " << f.partial << " bytes";
  *os << " (" << f.reason << ")";
}

class ReplaceFaults : public ::testing::TestWithParam<ReplaceFault> {};

TEST_P(ReplaceFaults, OldFileStaysWholeAndNoTemporaryRemains) {
  const ReplaceFault& f = GetParam();
  TempDir dir;
  std::string path = dir.file("radio.per");
  write_file(path, "the technician's only copy");
  FaultyFileSystem fs;
  fs.fail_write_at = f.write_at;
  fs.fail_fsync_at = f.fsync_at;
  fs.fail_rename_at = f.rename_at;
  fs.partial_bytes = f.partial;
  std::string bytes(4104, 'x');
  EXPECT_EQ(fs.replace(path.c_str(), bytes.data(), 4104), 0);
  EXPECT_STREQ(fs.last_error(), f.reason);
  EXPECT_EQ(read_file(path), "the technician's only copy");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"radio.per"});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplaceFaults,
    ::testing::Values(ReplaceFault{"DiskFullAtOnce", 1, 0, 0, 0, "No space left on device"},
                      ReplaceFault{"DiskFullHalfWay", 1, 0, 0, 2000, "No space left on device"},
                      ReplaceFault{"SyncFails", 0, 1, 0, 0, "Input/output error"},
                      ReplaceFault{"RenameFails", 0, 0, 1, 0, "Invalid cross-device link"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every parameterised test of the suite names its parameter in words, never as
// the bytes of an object (which change from run to run with its pointers).
TEST(TestNames, EveryParameterReadsAsWords) {
  const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
  int parameterised = 0;
  for (int s = 0; s < all.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *all.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const char* param = suite.GetTestInfo(t)->value_param();
      if (param == nullptr) continue;
      ++parameterised;
      EXPECT_EQ(std::string(param).find("-byte object"), std::string::npos)
          << suite.name() << "." << suite.GetTestInfo(t)->name() << ": " << param;
    }
  }
  EXPECT_GE(parameterised, 8);
}

// A file nobody may write is kept, even from root.
TEST(PosixFile, ReplaceRefusesAWriteProtectedFile) {
  TempDir dir;
  std::string path = dir.file("p");
  write_file(path, "old");
  chmod(path.c_str(), 0444);
  PosixFileSystem fs;
  EXPECT_EQ(fs.replace(path.c_str(), "new", 3), 0);
  EXPECT_STREQ(fs.last_error(), "Permission denied (the file is write-protected)");
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"p"});
}

TEST(PosixFile, ReplaceInReadOnlyDirectoryFailsCleanly) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  TempDir dir;
  std::string path = dir.file("p");
  write_file(path, "old");
  chmod(dir.path().c_str(), 0555);
  PosixFileSystem fs;
  EXPECT_EQ(fs.replace(path.c_str(), "new", 3), 0);
  EXPECT_STREQ(fs.last_error(), "Permission denied");
  EXPECT_EQ(read_file(path), "old");
}

}  // namespace

namespace {

// Only a regular file or a new name is ever replaced; the refusal names the kind.
TEST(PosixFile, ReplaceRefusesWhatIsNoRegularFile) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  write_file(dir.file("protected"), "old");
  ASSERT_EQ(chmod(dir.file("protected").c_str(), 0444), 0);
  // A device node of our own (that of /dev/null), where the system lets us make one.
  const bool device = mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    std::string name;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"dir", "Is a directory"},
      {"fifo", "Is a fifo or socket, not a regular file"},
      {"protected", "Permission denied (the file is write-protected)"},
      {"no-such-dir/p", "No such file or directory"},
  };
  if (device) cases.push_back({"null", "Is a device, not a regular file"});
  const std::vector<std::string> before = dir.entries();
  for (const Case& c : cases) {
    PosixFileSystem fs;
    const std::string path = dir.file(c.name);
    EXPECT_EQ(fs.replaceable(path.c_str()), 0) << c.name;
    EXPECT_STREQ(fs.last_error(), c.reason) << c.name;
    EXPECT_EQ(fs.replace(path.c_str(), "new", 3), 0) << c.name;
    EXPECT_STREQ(fs.last_error(), c.reason) << c.name;
  }
  struct stat st;
  ASSERT_EQ(lstat(dir.file("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  if (device) {
    ASSERT_EQ(lstat(dir.file("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  EXPECT_EQ(read_file(dir.file("protected")), "old");
  EXPECT_EQ(dir.entries(), before);
  if (!device) GTEST_SKIP() << "no device node could be made here; the other kinds were tested";
}

TEST(PosixFile, PathKindAndSameFile) {
  TempDir dir;
  write_file(dir.file("f"), "x");
  ASSERT_EQ(symlink("f", dir.file("link").c_str()), 0);
  PosixFileSystem fs;
  EXPECT_EQ(fs.path_kind(dir.file("f").c_str()), PathKind::file);
  EXPECT_EQ(fs.path_kind(dir.file("link").c_str()), PathKind::file);
  EXPECT_EQ(fs.path_kind(dir.path().c_str()), PathKind::directory);
  EXPECT_EQ(fs.path_kind("/dev/null"), PathKind::device);
  EXPECT_EQ(fs.path_kind(dir.file("none").c_str()), PathKind::none);
  EXPECT_STREQ(fs.last_error(), "No such file or directory");
  EXPECT_EQ(fs.same_file(dir.file("f").c_str(), (dir.path() + "/./link").c_str()), 1);
  write_file(dir.file("g"), "x");
  EXPECT_EQ(fs.same_file(dir.file("f").c_str(), dir.file("g").c_str()), 0);
  EXPECT_EQ(fs.same_file(dir.file("none").c_str(), dir.file("none").c_str()), 1);
}

// A link stays a link: the file it points to gets the new bytes, in its own
// directory, and keeps its mode and group.
TEST(PosixFile, ReplaceThroughSymbolicLinks) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("shop").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("bench").c_str(), 0755), 0);
  const std::string master = dir.file("shop/master.per");
  write_file(master, "old");
  ASSERT_EQ(chmod(master.c_str(), 0640), 0);
  // Another group than the user's own, where the user may give the file one.
  const gid_t group = geteuid() == 0 ? 65534 : getegid();
  ASSERT_EQ(chown(master.c_str(), static_cast<uid_t>(-1), group), 0);
  ASSERT_EQ(symlink("../shop/master.per", dir.file("bench/current.per").c_str()), 0);
  ASSERT_EQ(symlink("current.per", dir.file("bench/again.per").c_str()), 0);  // a link to a link
  ASSERT_EQ(symlink("../shop/new.per", dir.file("bench/dangling.per").c_str()), 0);

  PosixFileSystem fs;
  ASSERT_EQ(fs.replace(dir.file("bench/again.per").c_str(), "new", 3), 1) << fs.last_error();
  struct stat st;
  ASSERT_EQ(lstat(dir.file("bench/current.per").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(dir.file("bench/again.per").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(master), "new");
  ASSERT_EQ(stat(master.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, group);

  // A link to a name that does not exist yet makes that file.
  ASSERT_EQ(fs.replace(dir.file("bench/dangling.per").c_str(), "made", 4), 1) << fs.last_error();
  EXPECT_EQ(read_file(dir.file("shop/new.per")), "made");
  ASSERT_EQ(lstat(dir.file("bench/dangling.per").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"bench", "shop"}));
  std::vector<std::string> shop;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("shop"))) {
    shop.push_back(e.path().filename().string());
  }
  std::sort(shop.begin(), shop.end());
  EXPECT_EQ(shop, (std::vector<std::string>{"master.per", "new.per"}));

  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
  EXPECT_EQ(fs.replace(dir.file("loop").c_str(), "x", 1), 0);
  EXPECT_STREQ(fs.last_error(), "Too many levels of symbolic links");
}

// The temporary name is short, so a name at the system's limit is replaced too.
TEST(PosixFile, ReplaceANameAtTheLengthLimit) {
  TempDir dir;
  const std::string path = dir.file(std::string(NAME_MAX, 'p'));
  write_file(path, "old");
  PosixFileSystem fs;
  ASSERT_EQ(fs.replace(path.c_str(), "new", 3), 1) << fs.last_error();
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{std::string(NAME_MAX, 'p')});
}

// A held file is refused to every other hold, also across a replace, until it is let go.
TEST(PosixFile, HoldKeepsOthersOffAcrossReplaces) {
  TempDir dir;
  const std::string path = dir.file("radio.img");
  write_file(path, "one");
  PosixFileSystem first, second;
  ASSERT_EQ(first.hold(path.c_str()), 1) << first.last_error();
  EXPECT_EQ(first.hold(path.c_str()), 0);
  EXPECT_EQ(second.hold(path.c_str()), 0);
  EXPECT_STREQ(second.last_error(), "Is in use by another program");
  ASSERT_EQ(first.replace(path.c_str(), "two", 3), 1);
  EXPECT_EQ(second.hold(path.c_str()), 0);
  EXPECT_EQ(read_file(path), "two");
  first.unhold(path.c_str());
  EXPECT_EQ(second.hold(path.c_str()), 1) << second.last_error();
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"radio.img"});
}

}  // namespace

namespace {

// A new file never replaces one that is there, also one made a moment ago:
// the name is taken in one step, and nothing is left behind when it is taken.
TEST(PosixFile, CreateNewNeverReplaces) {
  TempDir dir;
  PosixFileSystem fs;
  write_file(dir.file("there"), "another program's");
  ASSERT_EQ(symlink("made-through-link", dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink("there", dir.file("link-there").c_str()), 0);
  struct Case {
    const char* name;
    int result;
    const char* file;      // the file that must hold `holds` afterwards
    std::string holds;
  };
  const Case cases[] = {
      {"new", 1, "new", "data"},
      {"there", -1, "there", "another program's"},
      {"link-there", -1, "there", "another program's"},
      {"link", 1, "made-through-link", "data"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs.create_new(dir.file(c.name).c_str(), "data", 4), c.result) << c.name;
    EXPECT_EQ(read_file(dir.file(c.file)), c.holds) << c.name;
  }
  EXPECT_EQ(fs.create_new(dir.file("none/new").c_str(), "data", 4), 0);
  // No temporary stays behind.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link", "link-there", "made-through-link", "new", "there"}));
  struct stat st;
  ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
