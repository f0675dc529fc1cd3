// The POSIX file services, above all the atomic replace under injected faults.
#include "platform/posix/posix_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(PosixFile, ReplaceRefusesAWriteProtectedFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write to write-protected files";
  TempDir dir;
  std::string path = dir.file("p");
  write_file(path, "old");
  chmod(path.c_str(), 0444);
  PosixFileSystem fs;
  EXPECT_EQ(fs.replace(path.c_str(), "new", 3), 0);
  EXPECT_STREQ(fs.last_error(), "Permission denied");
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
