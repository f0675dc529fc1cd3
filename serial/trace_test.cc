// The link transcript: what reaches the file, and when.
#include "serial/trace.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/vpc/virtual_pc.h"
#include "platform/takeover.h"
#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace {

size_t count_lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class TraceTest : public ::testing::Test {
 protected:
  void TearDown() override { trace_close(); }
  VirtualPc pc;
  ScopedVirtualPc installed{pc};
  TempDir dir;
  std::string path = dir.file("link.trace");
};

// Lines are written in groups, but none is lost: all are there at close, a
// time-out (where a failing radio shows) is on the disk at once, and so is what
// was pending when a signal ends the program without closing.
TEST_F(TraceTest, EveryLineReachesTheFile) {
  FaultyFileSystem fs;
  ASSERT_EQ(trace_open(fs, path.c_str()), 1);
  trace_line_set(0, 96);
  for (int i = 0; i < 100; ++i) trace_sent(0, static_cast<uint8_t>('A' + i % 26));
  trace_timeout(0, 20);
  std::string on_disk = read_file(path);
  EXPECT_EQ(count_lines(on_disk), 101u);
  EXPECT_TRUE(on_disk.ends_with("0 timeout  1200 after 20 cs\n")) << on_disk;

  trace_received(0, 'H');
  trace_received(0, 0x8D);
  EXPECT_EQ(count_lines(read_file(path)), 101u);  // still pending
  takeover_restore_all();                           // as a third stop signal does
  on_disk = read_file(path);
  EXPECT_EQ(count_lines(on_disk), 103u);
  EXPECT_TRUE(on_disk.ends_with("0 recv     1200 H\n       0 recv     1200 0x8D\n")) << on_disk;
  trace_close();
  EXPECT_EQ(count_lines(read_file(path)), 103u);  // nothing written twice
}

// A transcript that cannot be written (a full disk) stops; the link goes on.
TEST_F(TraceTest, AFailedWriteEndsTheTranscript) {
  FaultyFileSystem fs;
  fs.fail_write_at = 1;
  ASSERT_EQ(trace_open(fs, path.c_str()), 1);
  for (int i = 0; i < 100; ++i) trace_sent(0, 'P');
  trace_timeout(0, 20);
  trace_close();
  EXPECT_EQ(read_file(path), "");
}

}  // namespace
