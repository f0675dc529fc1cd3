// radunit user add on a real terminal (a private tmux server): the password is
// asked twice without echo, never appears on the screen, and the terminal's
// settings are as before afterwards, also when Ctrl-C ends it at the prompt.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "register/place.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"
#include "web/auth.h"
#include "web/web_queries.h"

namespace {

TEST(PasswordTerminal, ThePasswordIsNeverEchoedAndTheTerminalIsGivenBack) {
  if (run_command("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string place = "sqlite:" + dir.file("register.db");
  const std::string radunit = shell_quote(std::string(SUITE_BIN_DIR) + "/radunit") + " --register " +
                              shell_quote(place);
  write_file(dir.file("tmux.conf"), "set -g status off\nset -g default-terminal screen\n");
  // The shell lives on past a Ctrl-C (its trap), its programs do not. Each status
  // file appears whole (renamed into place), after the terminal's settings are taken.
  write_file(dir.file("run.sh"), "cd " + shell_quote(dir.path()) + "\ntrap : INT\n" +
                                     "stty -g > stty.before\n" + radunit +
                                     " user add ann --role technician\n"
                                     "echo $? > status.tmp\n"
                                     "stty -g > stty.after1\n"
                                     "mv status.tmp status1\n" +
                                     radunit + " user add bob --role viewer\n"
                                     "echo $? > status.tmp\n"
                                     "stty -g > stty.after2\n"
                                     "mv status.tmp status2\n"
                                     "exec sleep 600\n");
  auto tmux = [&](const std::string& args, std::string* out = nullptr) {
    return run_command("tmux -S " + shell_quote(dir.file("tmux.sock")) + " -f " +
                           shell_quote(dir.file("tmux.conf")) + " " + args +
                           (out == nullptr ? " >/dev/null 2>&1" : " 2>/dev/null"),
                       out);
  };
  auto screen = [&] {
    std::string out;
    tmux("capture-pane -p -t pw", &out);
    return out;
  };
  auto wait_for = [&](const std::string& text) {
    return poll_until([&] { return screen().find(text) != std::string::npos; });
  };
  // The private server ends with the test, also when an assertion ends it early.
  struct Ending {
    std::function<void()> end;
    ~Ending() { end(); }
  } ending{[&] { tmux("kill-server"); }};
  ASSERT_EQ(tmux("new-session -d -s pw -x 80 -y 25 " + shell_quote("sh " + shell_quote(dir.file("run.sh")))), 0);

  ASSERT_TRUE(wait_for("New password for ann:")) << screen();
  tmux("send-keys -t pw -l " + shell_quote("Secret-Pass-7"));
  tmux("send-keys -t pw Enter");
  ASSERT_TRUE(wait_for("The same password again:")) << screen();
  tmux("send-keys -t pw -l " + shell_quote("Secret-Pass-7"));
  tmux("send-keys -t pw Enter");
  ASSERT_TRUE(wait_for("Account ann added as technician.")) << screen();
  ASSERT_TRUE(wait_for_file_at(dir.file("status1")));
  EXPECT_EQ(read_file(dir.file("status1")), "0\n");

  // At the second account's prompt, Ctrl-C: the program ends by the signal and
  // the terminal echoes again.
  ASSERT_TRUE(wait_for("New password for bob:")) << screen();
  tmux("send-keys -t pw -l " + shell_quote("half-typed"));
  tmux("send-keys -t pw C-c");
  ASSERT_TRUE(wait_for_file_at(dir.file("status2")));
  EXPECT_EQ(read_file(dir.file("status2")), "130\n");
  std::string shown = screen();

  EXPECT_EQ(shown.find("Secret-Pass-7"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("half-typed"), std::string::npos) << shown;
  EXPECT_EQ(read_file(dir.file("stty.after1")), read_file(dir.file("stty.before")));
  EXPECT_EQ(read_file(dir.file("stty.after2")), read_file(dir.file("stty.before")));
  ASSERT_TRUE(auth_init());
  auto reg = open_register(register_place(place.c_str()));
  std::optional<Account> ann = find_account(*reg, "ann");
  ASSERT_TRUE(ann);
  EXPECT_TRUE(password_verify(ann->password_hash, "Secret-Pass-7"));
  EXPECT_FALSE(find_account(*reg, "bob"));
}

}  // namespace
