// radunit serve and radunit user.
#include "web/web_commands.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "web/auth.h"
#include "web/web_queries.h"

namespace {

void say(FileSystem& fs, FileHandle to, const std::string& text) {
  file_write_text(fs, to, text.c_str());
}

// Returns the status it was given, so a caller can report and leave in one statement. With
// WEB_USAGE the text "user add takes one NAME" comes out as "radunit: user add takes one NAME; see
// radunit --help".
int fail(FileSystem& fs, const std::string& text, int status = WEB_FAILED) {
  // A command line not understood is one line that says where the usage is.
  say(fs, fs.standard_error(),
      "radunit: " + text + (status == WEB_USAGE ? "; see radunit --help\n" : "\n"));
  return status;
}

// The terminal's settings while echo is off, put back if a signal ends the program.
struct termios saved_terminal;
volatile sig_atomic_t terminal_changed = 0;

// After restoring the terminal it raises the same signal with its default action, so the parent
// process sees the signal and not an ordinary exit.
void restore_terminal_and_die(int signal_number) {
  if (terminal_changed) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// One line of standard input without its line end; false at end of input.
bool read_line(std::string& line) {
  line.clear();
  char c;
  for (;;) {
    // One byte at a time, so nothing beyond the line end is taken from standard input and a second
    // call starts at the next line.
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // Input that ends without a line end still counts as a line if it held any byte: "abc" at end
    // of input gives true, nothing at all gives false. An empty line ended by a newline gives
    // true.
    if (n <= 0) return !line.empty();
    if (c == '\n') break;
    if (line.size() < 4096) line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string ask_without_echo(const std::string& prompt, bool& ok) {
  FILE* tty = stderr;
  struct termios quiet;
  ok = tcgetattr(STDIN_FILENO, &saved_terminal) == 0;
  if (ok) {
    quiet = saved_terminal;
    // ECHONL goes too, as it would echo the newline even without ECHO. ICANON keeps the terminal's
    // line editing, so backspace works while typing.
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    quiet.c_lflag |= ICANON;
    // Handlers first, then the flag, then the change: a signal arriving right after echo goes off
    // finds both the handler and the flag in place. Restoring settings not yet changed does no
    // harm.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) signal(s, restore_terminal_and_die);
    terminal_changed = 1;
    ok = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  // The prompt only once echo is off: what is typed as soon as it shows is neither
  // echoed nor flushed with the input typed before it.
  fputs(prompt.c_str(), tty);
  fflush(tty);
  std::string line;
  bool got = ok && read_line(line);
  if (terminal_changed) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    terminal_changed = 0;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) signal(s, SIG_DFL);
  }
  // Enter was not echoed either, so the cursor is still on the prompt's line.
  fputs("\n", tty);
  ok = got;
  return line;
}

}  // namespace

std::string read_new_password(const std::string& account, std::string& error) {
  std::string password;
  if (isatty(STDIN_FILENO)) {
    bool ok;
    password = ask_without_echo("New password for " + account + ": ", ok);
    if (!ok) {
      error = "no password was typed";
      return "";
    }
    std::string again = ask_without_echo("The same password again: ", ok);
    if (!ok || again != password) {
      error = "the two passwords differ";
      return "";
    }
  } else if (!read_line(password)) {
    error = "no password on standard input (one line)";
    return "";
  }
  // Applies to typed and piped passwords alike: a size of 7 is refused, 8 is taken. The empty
  // result is how user_command learns of a refusal.
  if (password.size() < MIN_PASSWORD) {
    error = "a password has at least " + std::to_string(MIN_PASSWORD) + " characters";
    return "";
  }
  return password;
}

// For add, the command line is checked first, then the register, and the password is read last, so
// nobody types one for a command already bound to fail. Nothing is stored until the hash exists.
int user_command(FileSystem& fs, Register& reg, const std::vector<std::string>& operands,
                 const std::optional<std::string>& role, bool json, PasswordReader password) {
  std::string what = operands.empty() ? "" : operands[0];
  if (what == "add") {
    if (operands.size() != 2) return fail(fs, "user add takes one NAME", WEB_USAGE);
    if (!role) return fail(fs, "user add needs --role viewer, technician or supervisor", WEB_USAGE);
    std::optional<Role> r = role_from_name(*role);
    if (!r) return fail(fs, "no role " + *role + ": viewer, technician or supervisor", WEB_USAGE);
    const std::string& name = operands[1];
    if (find_account(reg, name)) return fail(fs, "there is already an account " + name);
    if (!auth_init()) return fail(fs, "libsodium cannot start (no source of random numbers)");
    std::string error;
    std::string secret = password(name, error);
    if (secret.empty()) return fail(fs, "no account added: " + error);
    std::string hash = password_hash(secret);
    if (hash.empty()) return fail(fs, "no account added: there is not enough memory to hash the password");
    add_account(reg, name, *r, hash);
    if (json) {
      say(fs, fs.standard_output(), nlohmann::json{{"name", name}, {"role", *role}}.dump(2) + "\n");
    } else {
      say(fs, fs.standard_output(), "Account " + name + " added as " + *role + ".\n");
    }
    return WEB_OK;
  }
  // add has returned by now, so a role given with any other word, even an unknown one, is a usage
  // error.
  if (role) return fail(fs, "only user add takes --role", WEB_USAGE);
  if (what == "list") {
    if (operands.size() != 1) return fail(fs, "user list takes no operand", WEB_USAGE);
    std::vector<Account> accounts = list_accounts(reg);
    // With no accounts JSON output is an empty array, while the plain form prints nothing.
    if (json) {
      nlohmann::json out = nlohmann::json::array();
      for (const Account& a : accounts) {
        out.push_back({{"name", a.name}, {"role", role_name(a.role)}, {"created", a.created_at}});
      }
      say(fs, fs.standard_output(), out.dump(2) + "\n");
    } else {
      for (const Account& a : accounts) {
        say(fs, fs.standard_output(), a.name + "  " + role_name(a.role) + "  " + a.created_at + "\n");
      }
    }
    return WEB_OK;
  }
  if (what == "remove") {
    if (operands.size() != 2) return fail(fs, "user remove takes one NAME", WEB_USAGE);
    if (!remove_account(reg, operands[1])) return fail(fs, "there is no account " + operands[1]);
    if (!json) say(fs, fs.standard_output(), "Account " + operands[1] + " removed, its sessions ended.\n");
    return WEB_OK;
  }
  return fail(fs, "user takes add NAME --role ROLE, list or remove NAME", WEB_USAGE);
}

int serve_command(FileSystem& fs, Register& reg, const RegisterOpener& open, const ServeOptions& options) {
  if (!auth_init()) return fail(fs, "libsodium cannot start (no source of random numbers)");
  std::string refusal = serve_refusal(options, account_count(reg));
  if (!refusal.empty()) return fail(fs, refusal);

  // The stop signals go to a watcher thread that stops the server; the
  // server's own threads, started after this, inherit the mask.
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  sigset_t old;
  // sigwait needs these signals blocked, or their default action would end the process first. The
  // old mask goes back on each return after this point.
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  // Otherwise writing to a client that has closed its connection could end the whole server;
  // ignored, the write fails with an error instead.
  signal(SIGPIPE, SIG_IGN);

  WebServer server(options, open);
  std::string error;
  if (!server.bind(error)) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return fail(fs, error);
  }
  bool tls = !options.tls_cert.empty();
  // An IPv6 address holds colons, so brackets set it apart from the port: ::1 becomes [::1].
  std::string host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
  say(fs, fs.standard_error(),
      "radunit: serving the register " + reg.name() + " on " + (tls ? "https://" : "http://") + host +
          ":" + std::to_string(server.port()) + "/" +
          (options.local_view ? " (viewing without login allowed)" : "") + "; Ctrl-C stops\n");
  std::thread watcher([&] {
    int got = 0;
    sigwait(&stops, &got);
    server.stop();
  });
  server.run();
  // The server stopped for a reason other than a signal: wake the watcher.
  pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  say(fs, fs.standard_error(), "radunit: stopped serving\n");
  return WEB_OK;
}
