// Running a program as a child process in a test, one way for every test that
// starts one: its arguments, working folder, environment and standard input as
// the test chooses; standard output and error collected in files that can be
// read while it runs; its end awaited, polled for or forced.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

extern char** environ;

struct ChildOptions {
  std::string dir;               // the working folder; empty: the test's own
  std::vector<std::string> env;  // "NAME=VALUE", replacing the test's NAME
  std::string input;             // standard input (empty: the null device)
};

// What a child's run left: its exit status (128 + N when signal N ended it, -1
// when it could not be started) and what it wrote.
struct ChildRun {
  int status = -1;
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  // Starts args[0]: a path, or with no '/' a program of the suite's build/bin.
  explicit ChildProcess(std::vector<std::string> args, const ChildOptions& options = {}) {
    if (!args.empty() && args[0].find('/') == std::string::npos) {
      args[0] = std::string(SUITE_BIN_DIR) + "/" + args[0];
    }
    std::vector<std::string> env = options.env;
    for (char** e = environ; *e != nullptr; ++e) {
      const char* equals = strchr(*e, '=');
      const std::string name(*e, equals != nullptr ? static_cast<size_t>(equals - *e) : strlen(*e));
      const bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                        [&](const std::string& v) { return v.rfind(name + "=", 0) == 0; });
      if (!replaced) env.push_back(*e);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    write_file(files_.file("in"), options.input);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, files_.file("in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, files_.file("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, files_.file("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // A child still running is killed and reaped.
  ~ChildProcess() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int signal) {
    if (pid_ > 0 && status_ < 0) kill(pid_, signal);
  }
  // Waits for its end; its exit status, or 128 + the signal that ended it.
  int wait() {
    if (pid_ <= 0 || status_ >= 0) return status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  // Whether it has ended, without waiting.
  bool ended() {
    if (pid_ <= 0 || status_ >= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  // Polls (every 10 ms, at most `seconds`) until it has ended; false when it has not.
  bool ended_within(double seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      if (ended()) return true;
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    return ended();
  }
  // What it wrote on standard output and error so far.
  std::string out() const { return read_file(files_.file("out")); }
  std::string err() const { return read_file(files_.file("err")); }
  // Polls (at most `seconds`) until standard output holds `count` whole lines,
  // and returns them (fewer when it did not write them in time).
  std::vector<std::string> output_lines(size_t count, double seconds) {
    std::string text;
    for (int i = 0; i <= seconds * 100; ++i) {
      const bool over = ended();
      text = out();
      if (over || static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    std::vector<std::string> lines;
    for (size_t at = 0; lines.size() < count;) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

 private:
  TempDir files_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs a program to its end (see ChildProcess) and returns what it left.
inline ChildRun run_child(std::vector<std::string> args, const ChildOptions& options = {}) {
  ChildProcess child(std::move(args), options);
  ChildRun run;
  run.status = child.wait();
  run.out = child.out();
  run.err = child.err();
  return run;
}
