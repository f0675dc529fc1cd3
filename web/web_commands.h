// The web view's commands of radunit: `radunit serve` and `radunit user`.
// radunit's command line reads the options; these do the work and write their
// messages through `fs` ("radunit: " first on standard error).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "register/register.h"
#include "web/server.h"

// Exit statuses, those of radunit.
constexpr int WEB_OK = 0;
constexpr int WEB_FAILED = 1;
constexpr int WEB_USAGE = 2;

// `radunit serve`: checks `options` against the register's accounts (a
// refusal names what is missing), binds, says where it serves, and serves
// until SIGINT, SIGTERM or SIGHUP. `open` opens a connection to the register.
int serve_command(FileSystem& fs, Register& reg, const RegisterOpener& open, const ServeOptions& options);

// Reads a new password: from the terminal without echo, asked twice, when
// standard input is one; otherwise one line of standard input. Empty with the
// reason in `error` when there is none, the two differ, or it is shorter than
// MIN_PASSWORD characters.
constexpr size_t MIN_PASSWORD = 8;
std::string read_new_password(const std::string& account, std::string& error);

// `radunit user add NAME --role ROLE`, `radunit user list`, `radunit user remove NAME`:
// `operands` are those after "user". `password` reads the new password (tests
// give their own).
using PasswordReader = std::string (*)(const std::string& account, std::string& error);
int user_command(FileSystem& fs, Register& reg, const std::vector<std::string>& operands,
                 const std::optional<std::string>& role, bool json, PasswordReader password);
