// The web view's own queries over the register: accounts, sessions and the
// paged units table. Like the register's, each is a prepared statement with
// bound parameters, in SQL that every engine takes.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "register/register.h"
#include "web/auth.h"

struct Account {
  int64_t id = 0;
  std::string name;
  Role role = Role::viewer;
  std::string password_hash;  // Argon2id, libsodium's string form
  std::string created_at;
};

// Accounts. Throws RegisterError for an account that is already there or a
// name that cannot be one, DatabaseError when the engine fails.
void add_account(Register& reg, const std::string& name, Role role, const std::string& password_hash);
// Removes the account and its sessions; false when there was none.
bool remove_account(Register& reg, const std::string& name);
std::optional<Account> find_account(Register& reg, const std::string& name);
std::vector<Account> list_accounts(Register& reg);
int64_t account_count(Register& reg);

// Sessions, kept by the SHA-256 of their secret (token_hash). Times are UTC as
// the register writes them.
void add_session(Register& reg, const std::string& token_sha256, int64_t account_id,
                 const std::string& now, const std::string& expires_at);
// The account of a session that has not expired at `now`.
std::optional<Account> session_account(Register& reg, const std::string& token_sha256,
                                       const std::string& now);
void end_session(Register& reg, const std::string& token_sha256);
// Removes every session that expired before `now`.
void purge_sessions(Register& reg, const std::string& now);

// The units table of the web view.
enum class UnitOrder : uint8_t { tag, fleet };
struct UnitFilter {
  std::string tag_part;  // units whose tag holds this text (any case); "" for all
  std::optional<std::string> fleet;
  UnitOrder order = UnitOrder::tag;
  bool descending = false;
  int64_t offset = 0;
  int limit = 50;
};
struct UnitRow {
  int64_t id = 0;
  std::string tag;
  std::optional<std::string> fleet;
  std::string personality;     // the personality file of its last successful write, or ""
  std::string radio_software;  // the last the radio reported, or ""
  // Its latest event, when it has one.
  bool has_event = false;
  std::string operation;
  std::string time;     // when it ended, or started when it has no end
  std::string outcome;  // "" while it runs
  bool running = false;
};
struct UnitTable {
  std::vector<UnitRow> rows;
  int64_t total = 0;  // units that match, over all pages
};
UnitTable unit_table(Register& reg, const UnitFilter& filter);
// Every fleet name, sorted.
std::vector<std::string> fleet_names(Register& reg);

// The personality files the register holds, each by the name it was last
// written under (or queued under), by name (at most 500).
struct NamedPersonality {
  std::string sha256;
  std::string name;
};
std::vector<NamedPersonality> register_personalities(Register& reg);
