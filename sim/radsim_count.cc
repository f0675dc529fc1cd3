// Several simulated radios at once, one radsim process each.
#include "sim/radsim_count.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Runs several simulated radios as child processes and stays with them until the last has ended.
// Each child gets the caller's arguments with its own numbered files, and its standard output goes
// into a pipe from which its first line, the terminal's path, is read. The paths are printed only
// once every child has delivered one, so a partial start prints none. SIGINT, SIGTERM and SIGCHLD
// stay blocked from before the first spawn until the end and are collected synchronously, so no
// child's end can slip by between a check and a wait.
extern char** environ;

namespace {

// Matches both spellings, "--count 3" and "--count=3"; `joined` tells the caller whether the value
// is in the same argument. A longer name such as "--counter" does not match, because "=" must
// follow the name.
bool option_with_value(const std::string& arg, const char* name, bool& joined) {
  const std::string n = name;
  joined = arg.rfind(n + "=", 0) == 0;
  return arg == n || joined;
}

struct Radio {
  // Stays -1 when the radio was not started; code below must test for that, as waitpid and kill
  // give -1 a meaning of their own.
  pid_t pid = -1;
  int out = -1;
  std::string first_line;
  bool ended = false;
  int status = 0;
};

// Reads each radio's first line (its terminal's path) within `seconds`.
bool read_paths(std::vector<Radio>& radios, int seconds) {
  // One deadline for all radios together, not one for each.
  const time_t give_up = time(nullptr) + seconds;
  for (Radio& r : radios) {
    while (r.first_line.find('\n') == std::string::npos) {
      int left = static_cast<int>(give_up - time(nullptr));
      if (left < 0) return false;
      pollfd p = {r.out, POLLIN, 0};
      // The extra millisecond still gives poll a short wait when no whole second is left.
      int ready = poll(&p, 1, left * 1000 + 1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buffer[256];
      ssize_t n = read(r.out, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // End of file means the child ended before it printed a whole line.
      if (n <= 0) return false;
      r.first_line.append(buffer, static_cast<size_t>(n));
    }
    r.first_line.resize(r.first_line.find('\n'));
  }
  return true;
}

}  // namespace

std::string numbered_path(const std::string& path, unsigned k) {
  if (path.empty()) return path;
  const size_t slash = path.find_last_of('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  // For "radio.img" and radio 2 the dot is at 5, giving "radio" + "-2" + ".img". In "/tmp/a.b/mem"
  // the last dot is at 6, before the name at 9, so the number goes at the end.
  size_t dot = path.find_last_of('.');
  // A dot that starts the name (".radio") or lies in a folder's name is no extension.
  if (dot == std::string::npos || dot <= name) dot = path.size();
  return path.substr(0, dot) + "-" + std::to_string(k) + path.substr(dot);
}

std::vector<std::string> radio_arguments(const std::vector<std::string>& args,
                                         const RadioOptions& options, unsigned k) {
  std::vector<std::string> out;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool joined = false;
    if (!options_done && arg == "--") options_done = true;
    if (!options_done && (option_with_value(arg, "--count", joined) ||
                          option_with_value(arg, "--memory", joined) ||
                          option_with_value(arg, "--log", joined))) {
      // The value must go with its option, or it would remain as a stray argument.
      if (!joined) ++i;  // its value
      continue;
    }
    out.push_back(arg);
  }
  // Before a "--", if there was one: radsim takes only options.
  std::vector<std::string> own;
  if (!options.memory_path.empty()) {
    own.push_back("--memory");
    own.push_back(numbered_path(options.memory_path, k));
  }
  if (!options.log_path.empty()) {
    own.push_back("--log");
    own.push_back(numbered_path(options.log_path, k));
  }
  out.insert(out.begin(), own.begin(), own.end());
  return out;
}

int radsim_serve_count(const std::string& program, const std::vector<std::string>& args,
                       const RadioOptions& options) {
  // The stop signals and the children's ends are taken with sigtimedwait, never lost.
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGINT);
  sigaddset(&wanted, SIGTERM);
  sigaddset(&wanted, SIGCHLD);
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &wanted, &old_mask);

  std::vector<Radio> radios(options.count);
  bool started = true;
  for (unsigned k = 1; k <= options.count && started; ++k) {
    Radio& r = radios[k - 1];
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      fprintf(stderr, "radsim: cannot make a pipe: %s\n", strerror(errno));
      started = false;
      break;
    }
    std::vector<std::string> own = radio_arguments(args, options, k);
    own.insert(own.begin(), program);
    std::vector<char*> argv;
    // These pointers lead into the strings of `own`, which must not change until the spawn is
    // done.
    for (std::string& a : own) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 1 survives the exec, while the pipe's original ends close
    // through O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    // A child inherits the blocked signals, so it is given an empty mask; otherwise a stop signal
    // could stay pending in it.
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // In this radsim's process group, so that the group's stop reaches every radio.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    int error = posix_spawn(&r.pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // With the parent's write end closed, a child's death shows as end of file in read_paths
    // instead of using up the whole time limit.
    close(fds[1]);
    r.out = fds[0];
    if (error != 0) {
      fprintf(stderr, "radsim: cannot start %s: %s\n", program.c_str(), strerror(error));
      r.pid = -1;
      started = false;
    }
  }
  if (started && !read_paths(radios, 10)) {
    fprintf(stderr, "radsim: a radio did not start\n");
    started = false;
  }
  if (started) {
    for (const Radio& r : radios) printf("%s\n", r.first_line.c_str());
    fflush(stdout);
  }

  bool stopped = !started;
  for (Radio& r : radios) {
    if (!started && r.pid > 0) kill(r.pid, SIGTERM);
    // Radios without a process count as ended, so waitpid is not called with -1, which would
    // collect an arbitrary child and lose its status.
    if (r.pid <= 0) r.ended = true;
  }
  for (;;) {
    bool all_ended = true;
    for (Radio& r : radios) {
      // Every radio is checked on each pass because several ends can merge into one pending
      // SIGCHLD. Checking before waiting also covers children that have already ended.
      if (!r.ended && waitpid(r.pid, &r.status, WNOHANG) == r.pid) r.ended = true;
      all_ended = all_ended && r.ended;
    }
    if (all_ended) break;
    int s = sigwaitinfo(&wanted, nullptr);
    if ((s == SIGINT || s == SIGTERM) && !stopped) {
      stopped = true;
      for (Radio& r : radios) {
        // A radio not yet collected keeps its process number, so the signal cannot reach an
        // unrelated process.
        if (!r.ended) kill(r.pid, s);
      }
    }
  }
  for (Radio& r : radios) {
    if (r.out >= 0) close(r.out);
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);

  int status = started ? 0 : 1;
  for (const Radio& r : radios) {
    // A child killed by a signal counts as a failure, just like one with a nonzero exit status.
    if (r.pid > 0 && !(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0)) status = 1;
  }
  return status;
}
