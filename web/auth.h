// Who may do what in the web view: roles as a small set of capabilities,
// passwords as Argon2id hashes (libsodium), session and form tokens, and the
// slowing of logins after failures.
#pragma once

#include <stdint.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

enum class Role : uint8_t { viewer, technician, supervisor };

// "viewer", "technician", "supervisor".
const char* role_name(Role role);
std::optional<Role> role_from_name(std::string_view name);

// What a role allows, as bits.
using Capabilities = uint8_t;
constexpr Capabilities CAN_VIEW = 1;         // every page and every download
constexpr Capabilities CAN_QUEUE = 2;        // queue a job for units named one by one
constexpr Capabilities CAN_QUEUE_FLEET = 4;  // queue a job for every unit of a fleet
constexpr Capabilities CAN_CANCEL = 8;       // cancel a queued job
Capabilities role_capabilities(Role role);

// Must be called once before any of the functions below (sodium_init); false
// when libsodium cannot start (no source of randomness).
bool auth_init();

// The Argon2id hash of `password` in libsodium's string form ("$argon2id$v=19$...",
// salt and parameters included), at libsodium's interactive limits. Empty when
// the memory for hashing cannot be had.
std::string password_hash(std::string_view password);
// True when `password` matches `hash`; false for any hash that is not Argon2id.
bool password_verify(std::string_view hash, std::string_view password);

// A new secret: 32 random bytes from libsodium, in URL-safe base64 (43 characters).
std::string new_token();
// The SHA-256 of `token` in hex: what the register stores for a session, so a
// copy of the register gives no one a session.
std::string token_hash(std::string_view token);
// The form token of the session whose secret is `session_token`: a keyed hash
// of it, so it needs no storage and no other session's token matches.
std::string form_token(std::string_view session_token);
// Compares two tokens in time that does not depend on where they differ.
bool tokens_equal(std::string_view a, std::string_view b);

// Slows logins after failures, for each account name and each client address:
// after FREE_FAILURES failures in a row, another attempt is refused until a wait
// has passed that doubles with each further failure (1 s, 2 s, 4 s, ... up to
// MAX_WAIT). A successful login clears the name's count; an address's count
// fades after an hour without failures. Thread-safe.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int FREE_FAILURES = 3;
  static constexpr std::chrono::seconds MAX_WAIT{60};

  // How long an attempt for `name` from `address` must still wait; zero when
  // it may go ahead now.
  std::chrono::seconds wait(std::string_view name, std::string_view address, Clock::time_point now);
  void failed(std::string_view name, std::string_view address, Clock::time_point now);
  void succeeded(std::string_view name);

 private:
  struct Failures {
    int count = 0;
    Clock::time_point last{};
  };
  static std::chrono::seconds wait_for(const Failures& f, Clock::time_point now);

  std::mutex mutex_;
  std::map<std::string, Failures, std::less<>> by_name_, by_address_;
};
