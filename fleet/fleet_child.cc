// radfleet's children: started on their device, their lines read, their ends reaped.
#include "fleet/fleet_child.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "register/relay.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

// The longest line a child writes is far shorter: more without an end is taken as it stands.
constexpr size_t LINE_MOST = 4096;

}  // namespace

bool start_fleet_child(FleetSystem& system, std::vector<std::string> args, const std::string& device, int in_fd,
                       FleetChild& child, std::string* error, int relay_fd) {
  int pipe_fds[2];
  // Close-on-exec keeps these ends out of children started later; one that inherited the write end
  // would hold back the end of file here.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + strerror(errno);
    return false;
  }
  // Goes in right after the program's name, ahead of any "--" that would turn it into operands.
  // `args` must therefore hold at least the program.
  args.insert(args.begin() + 1, {"--port", device});
  std::vector<std::string> env;
  const std::string relay_set = std::string(REGISTER_RELAY_VARIABLE) + "=";
  for (char** e = environ; *e != nullptr; ++e) {
    // The comparison includes the '=', so a variable whose name is merely longer is kept. An
    // inherited relay setting is dropped too, as its descriptor would mean nothing to this child.
    if (strncmp(*e, "RADIO_COM1=", 11) != 0 && strncmp(*e, "RADIO_COM2=", 11) != 0 &&
        strncmp(*e, relay_set.c_str(), relay_set.size()) != 0) {
      env.push_back(*e);
    }
  }
  // The relay's end above 3, so that its dup2 onto 3 clears close-on-exec.
  int relay = -1;
  if (relay_fd >= 0) {
    relay = fcntl(relay_fd, F_DUPFD_CLOEXEC, 4);
    if (relay >= 0) env.push_back(relay_set + "3");
  }
  int failed = 0;
  const pid_t pid = system.spawn(args, env, in_fd, pipe_fds[1], relay, failed);
  // radfleet must give up its own copy of the write end, or the pipe would never report its end.
  close(pipe_fds[1]);
  if (relay >= 0) close(relay);
  if (pid < 0) {
    close(pipe_fds[0]);
    *error = "cannot start " + args[0] + ": " + strerror(failed);
    return false;
  }
  // Only the read end is non-blocking, so one quiet child cannot stall the loop that serves the
  // others; the child's own writes still block as usual.
  fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
  child.pid = pid;
  child.fd = pipe_fds[0];
  child.partial.clear();
  return true;
}

bool read_lines(int fd, std::string& partial, const LineHeard& hear) {
  char buffer[1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // 0 is the writer's end; any other error is treated the same way.
    if (n <= 0) break;
    partial.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = partial.find('\n')) != std::string::npos) {
      const std::string line = partial.substr(0, end);
      partial.erase(0, end + 1);
      hear(line);
    }
    // Checked after whole lines are taken out. With 5000 characters and no line end, four reads of
    // 1024 make exactly 4096, which is not over the limit; the fifth brings 5000, and all of them
    // go out as one line.
    if (partial.size() > LINE_MOST) {
      const std::string line = std::move(partial);
      partial.clear();
      hear(line);
    }
  }
  if (!partial.empty()) {
    const std::string line = std::move(partial);
    partial.clear();
    hear(line);
  }
  return false;
}

void read_child_lines(FleetChild& child, bool to_end, const LineHeard& hear) {
  // Makes a repeated call harmless once the pipe is closed.
  if (child.fd < 0) return;
  const bool open = read_lines(child.fd, child.partial, hear);
  if (open && !to_end) return;
  close(child.fd);
  child.fd = -1;
  // Still filled only when read_lines found the pipe open, for instance because a process started
  // by the child holds the write end.
  if (!child.partial.empty()) {
    const std::string line = std::move(child.partial);
    child.partial.clear();
    hear(line);
  }
}

void reap_fleet_children(FleetSystem& system, const std::vector<FleetChild*>& children,
                         const std::function<void(size_t index, const std::string& line)>& hear,
                         const std::function<void(size_t index, int exit_status, int signal)>& ended) {
  for (;;) {
    int status = 0;
    const pid_t pid = system.reap(status);
    // Loops until nothing more has ended, since several children may end between two calls.
    if (pid <= 0) return;
    for (size_t i = 0; i < children.size(); ++i) {
      FleetChild& child = *children[i];
      if (child.pid != pid) continue;
      // The pid is cleared and the pipe drained before `ended` runs, so that callback comes after
      // the last line and finds the slot free.
      child.pid = -1;
      read_child_lines(child, true, [&](const std::string& line) { hear(i, line); });
      if (WIFSIGNALED(status)) {
        ended(i, 0, WTERMSIG(status));
      } else {
        ended(i, WEXITSTATUS(status), 0);
      }
    }
  }
}
