// What radfleet takes from the machine it runs on: its clocks and its waits, its
// children, the lines its probes claim, the stop signals and its output. The
// host's is HostFleetSystem; a test hands in one whose time is virtual, so that
// --repeat's probes and pauses take no real time.
#pragma once

#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/vpc/line.h"

class FleetSystem {
 public:
  virtual ~FleetSystem() = default;

  // Seconds on a clock that never steps: the units' durations, the probes' times.
  virtual double monotonic_s() = 0;
  // Milliseconds since 1970: the records' times and the units' file names.
  virtual int64_t wall_ms() = 0;
  // As poll(2): waits until one of `fds` is readable or `timeout_ms` has passed.
  virtual int wait(std::vector<pollfd>& fds, int timeout_ms) = 0;

  // Starts the program `args[0]` with `args` and the environment `env`: standard
  // input on `in_fd` (-1: /dev/null), output on /dev/null, standard error on
  // `err_fd`, descriptor 3 on `relay_fd` (-1: none), in a process group of its
  // own with the stop signals at their defaults. Returns its process id, or -1
  // with the reason (an errno value) in `error`.
  virtual pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      int in_fd, int err_fd, int relay_fd, int& error) = 0;
  // A child that has ended and its wait status, as waitpid(-1, &status, WNOHANG):
  // 0 when none has, -1 when there are none.
  virtual pid_t reap(int& status) = 0;
  // Sends `signal` to child `pid`.
  virtual void signal_child(pid_t pid, int signal) = 0;
  // The folder where radwrite and radread lie, beside the running program.
  virtual std::string program_directory(const char* argv0) = 0;

  // The line a probe of `device` claims (it is claimed only for each probe).
  virtual std::unique_ptr<Line> probe_line(const std::string& device) = 0;

  // A descriptor that becomes readable with one byte, the signal's number, for
  // each stop signal (SIGINT, SIGTERM, SIGHUP) and each ended child (SIGCHLD);
  // -1, with errno, when it cannot be made.
  virtual int stop_signals() = 0;

  // Where --tags' lines "DEVICE TAG" come from without a terminal.
  virtual int input() { return 0; }

  // Where the lines and the table go, and the complaints.
  virtual FILE* output() { return stdout; }
  virtual FILE* errors() { return stderr; }
};

// The Linux machine itself: the system clocks, poll, posix_spawn and waitpid,
// host serial devices (TermiosLine) and signal handlers that write to a pipe.
class HostFleetSystem final : public FleetSystem {
 public:
  double monotonic_s() override;
  int64_t wall_ms() override;
  int wait(std::vector<pollfd>& fds, int timeout_ms) override;
  pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
              int in_fd, int err_fd, int relay_fd, int& error) override;
  pid_t reap(int& status) override;
  void signal_child(pid_t pid, int signal) override;
  std::string program_directory(const char* argv0) override;
  std::unique_ptr<Line> probe_line(const std::string& device) override;
  int stop_signals() override;
};
