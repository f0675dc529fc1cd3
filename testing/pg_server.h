// Test helper: a throwaway PostgreSQL server in the test's own folder (testing/pg_server),
// reached through a Unix socket only; started by the test and stopped at its end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "testing/shell.h"
#include "testing/temp_dir.h"

class PgServer {
 public:
  // The spools of registers on this server (in $XDG_STATE_HOME/radio-suite/) are kept in
  // the server's folder for as long as it lives, for this process and the programs it
  // starts: a test leaves nothing in the user's home.
  PgServer() {
    const char* state = getenv("XDG_STATE_HOME");
    if (state != nullptr) state_before_ = state;
    had_state_ = state != nullptr;
    setenv("XDG_STATE_HOME", (dir_.path() + "/state").c_str(), 1);
  }
  ~PgServer() {
    stop();
    if (had_state_) setenv("XDG_STATE_HOME", state_before_.c_str(), 1); else unsetenv("XDG_STATE_HOME");
  }
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // Starts the server; returns false when the server's programs are not installed
  // (then `why()` says so) and fails the test when they are but it did not start.
  bool start() {
    std::string out;
    int status = run_command(command("start"), &out);
    if (status == 77) {
      why_ = out;
      return false;
    }
    EXPECT_EQ(status, 0) << out;
    if (status != 0) return false;
    conninfo_ = out.substr(0, out.find('\n'));
    running_ = true;
    return true;
  }
  // An immediate stop (as a crash leaves the cluster), then a start on the same data.
  void restart() { EXPECT_EQ(action("restart"), 0); }
  void kill() {
    EXPECT_EQ(action("kill"), 0);
    running_ = false;
  }
  void start_again() {
    EXPECT_EQ(action("start"), 0);
    running_ = true;
  }
  void stop() {
    if (running_) action("stop");
    running_ = false;
  }
  // libpq's connection string of the superuser `postgres`.
  const std::string& conninfo() const { return conninfo_; }
  // The same server as another role (a role the test made).
  std::string conninfo_as(const std::string& role) const {
    return "host=" + dir_.path() + "/socket port=5432 user=" + role + " dbname=postgres";
  }
  // Logins as `role` must give its password from now on (scram-sha-256).
  void require_password(const std::string& role) {
    std::string hba = dir_.path() + "/data/pg_hba.conf";
    write_file(hba, "local all " + role + " scram-sha-256\n" + read_file(hba));
    EXPECT_EQ(action("reload"), 0);
  }
  const std::string& folder() const { return dir_.path(); }
  const std::string& why() const { return why_; }

 private:
  // The server is stopped once this process is gone, whatever way it ends.
  std::string command(const char* name) const {
    return "PG_SERVER_OWNER=" + std::to_string(getpid()) + " " +
           shell_quote(SUITE_SOURCE_DIR "/testing/pg_server") + " " + name + " " + shell_quote(dir_.path()) +
           " 2>&1";
  }
  int action(const char* name) {
    std::string out;
    int status = run_command(command(name), &out);
    if (status != 0) ADD_FAILURE() << "pg_server " << name << ": " << out;
    return status;
  }

  TempDir dir_;
  std::string state_before_;
  bool had_state_ = false;
  std::string conninfo_;
  std::string why_;
  bool running_ = false;
};

// In a test body: a started server named `var`, or the test skipped with the reason.
#define START_PG_SERVER(var)                                  \
  PgServer var;                                               \
  if (!var.start()) {                                         \
    if (!var.why().empty()) GTEST_SKIP() << var.why();        \
    return;                                                   \
  }
