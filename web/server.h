// radunit serve: the register's web view. An HTTP server (cpp-httplib, over TLS
// with OpenSSL when given a certificate) whose pages are made on the server
// from the register; logins, sessions and form tokens as web/auth.h makes them.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "register/register.h"

struct ServeOptions {
  std::string host = "127.0.0.1";
  int port = 8740;  // 0: any free port (tests)
  std::string tls_cert, tls_key;  // PEM files; both or neither
  bool local_view = false;        // viewing without login, on a loopback address only
  int threads = 24;               // requests served at once
  int live_streams = 16;          // live-update streams open at once (each holds a thread)
  int session_hours = 12;
};

// "ADDR:PORT" ("127.0.0.1:8740", "[::1]:8740", "0.0.0.0:443") into host and
// port. False, with the reason in `error`, when it is no such form.
bool parse_listen(const std::string& text, std::string& host, int& port, std::string& error);
// True for 127.0.0.0/8, ::1 and "localhost".
bool is_loopback(const std::string& host);

// Why the server must not start with `options` on a register holding
// `accounts` accounts, in words that name what is missing; "" when it may.
std::string serve_refusal(const ServeOptions& options, int64_t accounts);

// Opens one more connection to the register (the server keeps a few, one per
// request being served at once). Throws as open_register does.
using RegisterOpener = std::function<std::unique_ptr<Register>()>;

class WebServer {
 public:
  WebServer(ServeOptions options, RegisterOpener open);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Loads the certificate (under TLS) and binds the address. False with the
  // reason in `error` (the address in use, a certificate that cannot be read).
  bool bind(std::string& error);
  int port() const;
  // Serves until stop() (from another thread or a signal watcher).
  void run();
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
