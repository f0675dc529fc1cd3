// Shell commands for the tests that drive real programs (tmux, a terminal): quoting,
// running a command with its output, and the short pause of a polling loop.
#pragma once

#include <stdio.h>
#include <time.h>

#include <fstream>
#include <string>

#include "testing/child_process.h"

// s as one word of a POSIX shell command line.
inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command (a child process, see child_process.h); returns its exit
// status and, when out is given, what it wrote on standard output. What it
// writes on standard error goes on to the test's.
inline int run_command(const std::string& command, std::string* out = nullptr) {
  ChildRun run = run_child({"/bin/sh", "-c", command});
  if (out != nullptr) *out = run.out;
  fputs(run.err.c_str(), stderr);
  return run.status;
}

// Whether any of `files` (words of a shell command line) holds `text`, looked at
// by another process: a test that opened a SQLite file itself would drop the
// locks of its own connections to it (POSIX locks belong to the process, and
// any close of the file ends them).
inline bool file_holds(const std::string& files, const std::string& text) {
  return run_command("cat " + files + " 2>/dev/null | grep -c -F -e " + shell_quote(text) +
                     " >/dev/null") == 0;
}

// 20 ms: one step of a loop that polls for what a real program shows.
inline void pause_briefly() {
  struct timespec pause = {0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

// Polls until `holds()` is true; at most about 10 s, no fixed wait.
template <typename Condition>
bool poll_until(Condition holds) {
  for (int i = 0; i < 500; ++i) {
    if (holds()) return true;
    pause_briefly();
  }
  return false;
}

// Polls until the file `path` exists and can be read; at most about 10 s.
inline bool wait_for_file_at(const std::string& path) {
  return poll_until([&] { return std::ifstream(path).good(); });
}
