// radfleet's machine on Linux.
#include "fleet/fleet_system.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/termios_line.h"

namespace {

// Where the signal handler writes: a handler can reach nothing else.
int signal_pipe[2] = {-1, -1};

// Only write is called here, as it may be used in a signal handler. It can change errno under the
// code that was interrupted, so errno is put back. The pipe does not block: when it is full, the
// byte is dropped rather than the program held up.
void on_signal(int signal) {
  const int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signal);
  ssize_t ignored = write(signal_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

// "radfleet" gives ".", "/radfleet" gives "/" and "/usr/bin/radfleet" gives "/usr/bin".
std::string directory_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

double HostFleetSystem::monotonic_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int64_t HostFleetSystem::wall_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A signal ends poll early with -1 and EINTR even though the handlers are set with SA_RESTART. The
// handler's byte stays in the pipe, so the next wait sees it.
int HostFleetSystem::wait(std::vector<pollfd>& fds, int timeout_ms) {
  return poll(fds.data(), fds.size(), timeout_ms);
}

pid_t HostFleetSystem::spawn(const std::vector<std::string>& args,
                             const std::vector<std::string>& env, int in_fd, int err_fd,
                             int relay_fd, int& error) {
  // posix_spawn wants pointers to writable, zero-terminated strings. They point into these copies,
  // which must not change until the call is over. `args` must hold at least the program's path,
  // which is taken as it is, without a search of PATH.
  std::vector<std::string> arg_strings = args, env_strings = env;
  std::vector<char*> argv, envp;
  for (std::string& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added. A descriptor must therefore not be
  // overwritten before it is copied: `err_fd` may not be 0 or 1, nor `relay_fd` 0 to 2.
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // Descriptor 3, open across the exec (a dup2 onto itself would leave it close-on-exec:
  // the caller's descriptor is never 3, see start_fleet_child).
  if (relay_fd >= 0) posix_spawn_file_actions_adddup2(&actions, relay_fd, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group: Ctrl-C on radfleet's terminal reaches radfleet only,
  // which decides what the children are told.
  sigset_t defaults;
  sigemptyset(&defaults);
  // Handlers fall away at an exec, but an ignored signal stays ignored. SIGPIPE, which
  // stop_signals ignores, would otherwise be ignored in the children too.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT}) sigaddset(&defaults, s);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // The reason is the return value; posix_spawn does not report it through errno.
  error = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return error == 0 ? pid : -1;
}

// Several children ending close together may raise only one SIGCHLD, so the caller has to repeat
// this until it returns no process id.
pid_t HostFleetSystem::reap(int& status) { return waitpid(-1, &status, WNOHANG); }

// `pid` must be a positive process id, since kill takes 0 and negative numbers for whole groups.
void HostFleetSystem::signal_child(pid_t pid, int signal) { kill(pid, signal); }

std::string HostFleetSystem::program_directory(const char* argv0) {
  char buffer[PATH_MAX];
  // readlink adds no zero byte, so one place is kept free for it.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) {
    buffer[n] = 0;
    return directory_of(buffer);
  }
  return directory_of(argv0);
}

std::unique_ptr<Line> HostFleetSystem::probe_line(const std::string& device) {
  return std::make_unique<TermiosLine>(device);
}

int HostFleetSystem::stop_signals() {
  // A second call returns the same pipe and installs nothing again.
  if (signal_pipe[0] >= 0) return signal_pipe[0];
  // The pipe comes before the handlers, so on_signal has somewhere to write from the first signal
  // on.
  if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaction(s, &action, nullptr);
  // Writing to a pipe whose reader has gone then fails with EPIPE instead of ending the program.
  signal(SIGPIPE, SIG_IGN);
  return signal_pipe[0];
}
