// Tests that the signal handlers run the restore actions and end the process with
// 128 + the signal, in a child process so the test binary keeps its own handlers.
#include "platform/posix/posix_takeover.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/takeover.h"

namespace {

int report_fd = -1;
void report_restored() {
  ssize_t ignored = write(report_fd, "restored", 8);
  (void)ignored;
}

TEST(PosixTakeover, EachSignalRestoresAndEndsWith128PlusTheSignal) {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int signal_number : signals) {
    SCOPED_TRACE(signal_number);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      report_fd = pipe_fds[1];
      // The child starts with default dispositions whatever the test runner set.
      signal(signal_number, SIG_DFL);
      takeover_install_signal_handlers();
      takeover_register(report_restored);
      raise(signal_number);
      _exit(0);
    }
    close(pipe_fds[1]);
    char buffer[32] = {};
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer - 1);
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "restored");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);
  }
}

TEST(PosixTakeover, ExitWithoutGivingBackStillRestores) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    report_fd = pipe_fds[1];
    takeover_install_signal_handlers();
    takeover_register(report_restored);
    exit(3);
  }
  close(pipe_fds[1]);
  char buffer[32] = {};
  ssize_t n = read(pipe_fds[0], buffer, sizeof buffer - 1);
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "restored");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

}  // namespace
