// Tests that the signal handlers run the restore actions and end the process with
// 128 + the signal, in a child process so the test binary keeps its own handlers.
#include "platform/posix/posix_takeover.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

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

namespace {

// A child that runs `body` with the radio programs' stop handling; returns its
// exit status (-1 when it did not exit) and what it reported.
int run_child(void (*body)(), std::string* report, double* seconds = nullptr, int graceful = 1) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(pipe_fds[0]);
    report_fd = pipe_fds[1];
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    takeover_install_signal_handlers();
    takeover_set_graceful_stop(graceful);
    takeover_register(report_restored);
    body();
    _exit(0);
  }
  close(pipe_fds[1]);
  char buffer[64] = {};
  std::string text;
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (seconds != nullptr) *seconds = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  *report = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void say(const char* text) {
  ssize_t ignored = write(report_fd, text, strlen(text));
  (void)ignored;
}

TEST(PosixTakeover, StopSignalsOfARadioProgram) {
  struct Case {
    const char* name;
    void (*body)();
    int status;
    const char* report;
  };
  const Case cases[] = {
      // The first stop only asks; the program ends its work itself.
      {"one SIGQUIT", [] {
         raise(SIGQUIT);
         say(takeover_stop_requested() == SIGQUIT ? "asked " : "not asked ");
         takeover_restore_all();
         _exit(128 + takeover_stop_requested());
       }, 128 + SIGQUIT, "asked restored"},
      // A closed terminal's two hang-ups are one stop: no haste.
      {"SIGHUP twice", [] {
         raise(SIGHUP);
         raise(SIGHUP);
         say(takeover_hurry_requested() == 0 ? "one stop " : "hurried ");
         takeover_restore_all();
         _exit(128 + takeover_stop_requested());
       }, 128 + SIGHUP, "one stop restored"},
      // A second stop asks for haste and leaves the program its second.
      {"two signals", [] {
         raise(SIGINT);
         raise(SIGTERM);
         say(takeover_hurry_requested() != 0 ? "hurried " : "calm ");
         takeover_restore_all();
         _exit(128 + takeover_stop_requested());
       }, 128 + SIGINT, "hurried restored"},
      // A third ends the program at once, with the first stop's status.
      {"three signals", [] {
         raise(SIGINT);
         raise(SIGHUP);
         raise(SIGTERM);
         say("still running");
       }, 128 + SIGINT, "restored"},
  };
  for (const Case& c : cases) {
    std::string report;
    EXPECT_EQ(run_child(c.body, &report), c.status) << c.name;
    EXPECT_EQ(report, c.report) << c.name;
  }
}

// A program that, after the second stop, does not end by itself (a device that
// never takes its last characters) is ended after about a second.
TEST(PosixTakeover, TheSecondStopLeavesOneSecond) {
  std::string report;
  double seconds = 0;
  int status = run_child(
      [] {
        raise(SIGTERM);
        raise(SIGTERM);
        for (;;) pause();
      },
      &report, &seconds);
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(report, "restored");
  EXPECT_GT(seconds, 0.5);
  EXPECT_LT(seconds, 5.0);
}


// A restore action during which a stop signal comes (the user presses Ctrl-C
// again while the program gives the terminal or its port back).
void restore_with_a_stop_meanwhile() {
  say("begun ");
  raise(SIGINT);
  say("finished ");
}

// The signal waits until the running action has finished: were its handler to
// run now, it would run the other actions and end the process, and nothing
// would finish this one (forgotten before it runs, so that it runs once). So
// whether the restore began at exit or by a signal.
TEST(PosixTakeover, AStopSignalDuringARestoreActionWaitsForIt) {
  struct Case {
    const char* name;
    void (*body)();
    int status;
  };
  const Case cases[] = {
      {"at exit", [] {
         takeover_register(restore_with_a_stop_meanwhile);
         exit(3);
       }, 128 + SIGINT},
      {"by a signal", [] {
         takeover_register(restore_with_a_stop_meanwhile);
         raise(SIGTERM);
       }, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    std::string report;
    EXPECT_EQ(run_child(c.body, &report, nullptr, 0), c.status) << c.name;
    EXPECT_EQ(report, "begun finished restored") << c.name;
  }
}

}  // namespace
