// radunit user and radunit serve as a technician runs them: the real program,
// the password on standard input, the refusals of serve with what is missing,
// and serve over TLS with a certificate made for the test.
#include "web/web_commands.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "register/place.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"
#include "web/auth.h"
#include "web/web_queries.h"

namespace {

// A port on 127.0.0.1 that no one listens on now.
int free_port() {
  // The zeroed address has port 0, so bind picks a free port and getsockname tells which. Closing
  // the socket frees it for the server to bind; nothing reserves it in between. A failure gives
  // -1.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

// Each test gets its own temporary directory and so its own empty register. The commands run as
// separate processes that share only that file.
class RadunitWeb : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialized in the order of
  // declaration.
  std::string place = "sqlite:" + dir.file("register.db");

  // radunit with `args`, standard input from `input`; its status, and standard
  // output and error together in `out`.
  int radunit(const std::string& args, const std::string& input, std::string* out = nullptr) {
    // Standard input is always a file, never a terminal, so the password is read as one line
    // without a prompt, and empty input means end of input at once.
    write_file(dir.file("stdin"), input);
    return run_command(std::string(SUITE_BIN_DIR) + "/radunit --register " + shell_quote(place) + " " +
                           args + " < " + shell_quote(dir.file("stdin")) + " 2>&1",
                       out);
  }
};

TEST_F(RadunitWeb, UserAddTakesThePasswordFromStandardInputAndStoresItsHash) {
  std::string out;
  ASSERT_EQ(radunit("user add ann --role supervisor", "a long password\n", &out), 0) << out;
  // An exact match on output that includes standard error, so a stray prompt or warning would fail
  // it too.
  EXPECT_EQ(out, "Account ann added as supervisor.\n");
  EXPECT_EQ(radunit("user list", "", &out), 0);
  // Tests only the start of the line, because the time of creation that follows differs on each
  // run.
  EXPECT_EQ(out.rfind("ann  supervisor  ", 0), 0u) << out;
  // The test opens the register itself, to check what was stored and not just what the program
  // printed.
  auto reg = open_register(register_place(place.c_str()));
  std::optional<Account> ann = find_account(*reg, "ann");
  ASSERT_TRUE(ann);
  ASSERT_TRUE(auth_init());
  EXPECT_TRUE(password_verify(ann->password_hash, "a long password"));
  EXPECT_FALSE(file_holds(shell_quote(dir.file("register.db")), "a long password"));

  // ann exists by now and bob never does, so each line has one reason to fail. Status 2 is for a
  // command line not understood, 1 for one understood but refused: "short" has 5 characters where
  // 8 are needed. The quotes in 'b ob' are for the shell, which passes it as one operand.
  struct Case {
    const char* args;
    const char* input;
    int status;
    const char* says;
  } cases[] = {
      {"user add ann --role viewer", "another password\n", 1, "there is already an account ann"},
      {"user add bob", "a long password\n", 2, "needs --role"},
      {"user add bob --role admin", "a long password\n", 2, "no role admin"},
      {"user add bob --role viewer", "short\n", 1, "at least 8 characters"},
      {"user add bob --role viewer", "", 1, "no password on standard input"},
      {"user add 'b ob' --role viewer", "a long password\n", 1, "no spaces"},
      {"user remove bob", "", 1, "there is no account bob"},
      {"list --role viewer", "", 2, "takes no --role"},
      {"user list --listen 127.0.0.1:1", "", 2, "takes no --listen"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(radunit(c.args, c.input, &out), c.status) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << "\n" << out;
    if (c.status == 2) {
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
      EXPECT_NE(out.find("; see radunit --help\n"), std::string::npos) << out;
    }
  }
  // None of the refused commands may leave an account behind.
  EXPECT_FALSE(find_account(*reg, "bob"));
  EXPECT_EQ(radunit("user remove ann", "", &out), 0) << out;
  EXPECT_EQ(radunit("user list", "", &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(list_accounts(*reg).size(), 0u);
}

// Every run here must end by itself with a refusal; a server that did start would keep the command
// from returning. The first run lacks both TLS and an account and must name both.
TEST_F(RadunitWeb, ServeRefusesAnAddressOthersReachWithoutTlsOrAccounts) {
  std::string out;
  EXPECT_EQ(radunit("serve --listen 0.0.0.0:18999", "", &out), 1);
  EXPECT_NE(out.find("without TLS (--tls-cert FILE --tls-key FILE) and an account (radunit user add"),
            std::string::npos)
      << out;
  ASSERT_EQ(radunit("user add ann --role viewer", "a long password\n", &out), 0) << out;
  EXPECT_EQ(radunit("serve --listen 0.0.0.0:18999", "", &out), 1);
  EXPECT_NE(out.find("without TLS"), std::string::npos) << out;
  // With ann added, only TLS is missing, so the message must no longer speak of an account.
  EXPECT_EQ(out.find("account"), std::string::npos) << out;
  EXPECT_EQ(radunit("serve --listen 0.0.0.0:18999 --local-view", "", &out), 1);
  EXPECT_NE(out.find("--local-view is only for a loopback address"), std::string::npos) << out;
  EXPECT_EQ(radunit("serve --listen 0.0.0.0:18999 --tls-cert " + dir.file("none.pem") + " --tls-key " +
                        dir.file("none.key"),
                    "", &out),
            1);
  EXPECT_NE(out.find("cannot be read"), std::string::npos) << out;
  // An address without its port is a usage error, hence 2 where the refusals above give 1.
  EXPECT_EQ(radunit("serve --listen 127.0.0.1", "", &out), 2);
  EXPECT_NE(out.find("ADDR:PORT"), std::string::npos) << out;
}

TEST_F(RadunitWeb, ServeOverTlsMarksTheCookieSecure) {
  if (run_command("command -v openssl >/dev/null") != 0) GTEST_SKIP() << "no openssl command";
  std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
  ASSERT_EQ(run_command("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " +
                        shell_quote(key) + " -out " + shell_quote(cert) + " >/dev/null 2>&1"),
            0);
  std::string out;
  ASSERT_EQ(radunit("user add ann --role viewer", "a long password\n", &out), 0) << out;

  // The real program on a free port: find one, then serve there until SIGTERM.
  int port = free_port();
  ASSERT_GT(port, 0);
  pid_t pid = fork();
  // execl without a shell between makes pid the program itself, so the SIGTERM below reaches it
  // directly. If execl fails, _exit leaves without running the test process's exit handlers or
  // destructors in the child, which would include removing the shared directory.
  if (pid == 0) {
    std::string bin = std::string(SUITE_BIN_DIR) + "/radunit";
    std::string listen = "127.0.0.1:" + std::to_string(port);
    execl(bin.c_str(), "radunit", "--register", place.c_str(), "serve", "--listen", listen.c_str(),
          "--tls-cert", cert.c_str(), "--tls-key", key.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  httplib::SSLClient client("127.0.0.1", port);
  // The certificate is signed by its own key, so no authority the client knows could vouch for it.
  client.enable_server_certificate_verification(false);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  std::optional<httplib::Response> page;
  // The child needs time to start and bind; until then a request gives no result and is tried
  // again.
  ASSERT_TRUE(poll_until([&] {
    auto res = client.Get("/login");
    if (res) page = *res;
    return page.has_value();
  }));
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
  EXPECT_NE(page->get_header_value("Strict-Transport-Security").find("max-age="), std::string::npos);
  // Plain HTTP on the TLS port gets no page.
  httplib::Client plain("127.0.0.1", port);
  plain.set_read_timeout(2);
  auto res = plain.Get("/login");
  // Either outcome passes: no answer at all, or one without the login form.
  EXPECT_TRUE(!res || res->body.find("Log in") == std::string::npos);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // A normal exit with 0 shows that the signal was caught and serve_command ran to its end; a
  // process killed by SIGTERM would fail WIFEXITED.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
