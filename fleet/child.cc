// radfleet's children.
#include "fleet/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

// On success the caller owns `*fd` and has to close it, and has to wait for the returned process.
pid_t spawn_radio_child(const std::vector<std::string>& args, const std::string& device, int* fd,
                        std::string* error) {
  int pipe_fds[2];
  // Close-on-exec keeps other children from inheriting this pipe. A write end held by one of them
  // would delay end of file after this child has ended.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + strerror(errno);
    return -1;
  }
  std::vector<std::string> arg_strings = args;
  std::vector<char*> argv;
  for (std::string& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child's port: COM1 or COM2, whichever the setup file names, is this device.
  std::vector<std::string> env_strings = {"RADIO_COM1=" + device, "RADIO_COM2=" + device};
  // Inherited values are left out so that each variable occurs once. The 11 characters compared
  // include the equals sign.
  for (char** e = environ; *e != nullptr; ++e) {
    if (strncmp(*e, "RADIO_COM1=", 11) != 0 && strncmp(*e, "RADIO_COM2=", 11) != 0) {
      env_strings.push_back(*e);
    }
  }
  std::vector<char*> envp;
  // Pointers are taken once env_strings is complete, because a later push_back could move the
  // strings.
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group: Ctrl-C on radfleet's terminal reaches radfleet only,
  // which decides what the children are told.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT}) sigaddset(&defaults, s);
  // Blocked signals are inherited too, so the child starts with an empty mask.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  // Without these flags posix_spawn ignores the group, signal defaults and mask set above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While radfleet held this end open, the read end would never report end of file.
  close(pipe_fds[1]);
  if (failed != 0) {
    close(pipe_fds[0]);
    *error = "cannot start " + args[0] + ": " + strerror(failed);
    return -1;
  }
  // Only the read end is changed; the child's standard error still blocks when the pipe is full.
  fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
  *fd = pipe_fds[0];
  return pid;
}
