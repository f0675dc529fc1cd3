// Roles, password hashes, tokens and the login throttle, over libsodium.
#include "web/auth.h"

#include <sodium.h>

#include <algorithm>

const char* role_name(Role role) {
  switch (role) {
    case Role::viewer: return "viewer";
    case Role::technician: return "technician";
    case Role::supervisor: return "supervisor";
  }
  // Reached only for a value that is none of the three enumerators, such as a cast number.
  return "viewer";
}

// Compares against role_name's own strings, so the two stay inverse. The match is exact, case
// included, and a new role must be added to this list as well or its name is not recognised.
std::optional<Role> role_from_name(std::string_view name) {
  for (Role r : {Role::viewer, Role::technician, Role::supervisor}) {
    if (name == role_name(r)) return r;
  }
  return std::nullopt;
}

Capabilities role_capabilities(Role role) {
  switch (role) {
    case Role::viewer: return CAN_VIEW;
    case Role::technician: return CAN_VIEW | CAN_QUEUE | CAN_CANCEL;
    case Role::supervisor: return CAN_VIEW | CAN_QUEUE | CAN_QUEUE_FLEET | CAN_CANCEL;
  }
  return 0;
}

// sodium_init gives 0 the first time, 1 when it has already run and -1 on failure, so a repeated
// call also counts as success.
bool auth_init() { return sodium_init() >= 0; }

std::string password_hash(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return "";
  }
  return out;
}

bool password_verify(std::string_view hash, std::string_view password) {
  static const std::string_view PREFIX = "$argon2id$";
  // crypto_pwhash_STRBYTES counts the closing NUL, so a valid string is always shorter. The prefix
  // test is needed because libsodium's verify also accepts Argon2i strings; an empty or short hash
  // fails it too, as substr then yields fewer characters.
  if (hash.size() >= crypto_pwhash_STRBYTES || hash.substr(0, PREFIX.size()) != PREFIX) return false;
  // A string_view need not end in a NUL, and libsodium reads the hash as a C string.
  std::string stored(hash);
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

namespace {

std::string base64url(const unsigned char* bytes, size_t size) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The encoded length includes a NUL: 32 bytes need 44 here, and the last one is cut off below to
  // leave 43 characters.
  std::string out(sodium_base64_encoded_len(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, variant);
  out.resize(out.size() - 1);  // the NUL
  return out;
}

}  // namespace

std::string new_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return base64url(bytes, sizeof bytes);
}

std::string token_hash(std::string_view token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string form_token(std::string_view session_token) {
  static const char PURPOSE[] = "radunit form token";
  // A key below libsodium's minimum gives an empty form token, which tokens_equal never accepts.
  if (session_token.size() < crypto_generichash_KEYBYTES_MIN) return "";
  unsigned char digest[32];
  // The session token is the key and PURPOSE, without its NUL, the message. A 43-character token
  // from new_token fits the key limits whole; a longer one than the maximum counts only by its
  // first bytes. Changing PURPOSE invalidates the form tokens of running sessions.
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(PURPOSE),
                     sizeof PURPOSE - 1, reinterpret_cast<const unsigned char*>(session_token.data()),
                     std::min<size_t>(session_token.size(), crypto_generichash_KEYBYTES_MAX));
  return base64url(digest, sizeof digest);
}

bool tokens_equal(std::string_view a, std::string_view b) {
  // sodium_memcmp needs equal lengths. Two empty strings are refused, or form_token's empty
  // failure result would match a missing token.
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::chrono::seconds LoginThrottle::wait_for(const Failures& f, Clock::time_point now) {
  if (f.count < FREE_FAILURES) return std::chrono::seconds(0);
  // Three failures give 1 << 0 = 1 s, eight give 32 s, and nine or more give 64 s, which MAX_WAIT
  // cuts to 60. The limit of 6 also keeps the shift in range however high the count grows.
  int doublings = std::min(f.count - FREE_FAILURES, 6);
  auto wait = std::min<std::chrono::seconds>(std::chrono::seconds(int64_t{1} << doublings), MAX_WAIT);
  auto until = f.last + wait;
  if (until <= now) return std::chrono::seconds(0);
  // Rounds up, since zero means "go ahead": 0.3 s left is reported as 1 s.
  return std::chrono::ceil<std::chrono::seconds>(until - now);
}

std::chrono::seconds LoginThrottle::wait(std::string_view name, std::string_view address,
                                         Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::chrono::seconds longest(0);
  if (auto it = by_name_.find(name); it != by_name_.end()) longest = wait_for(it->second, now);
  if (auto it = by_address_.find(address); it != by_address_.end()) {
    // Only the address entry expires here; a name keeps its count, so its next failure continues
    // the doubling.
    if (now - it->second.last > std::chrono::hours(1)) {
      by_address_.erase(it);
    } else {
      longest = std::max(longest, wait_for(it->second, now));
    }
  }
  return longest;
}

void LoginThrottle::failed(std::string_view name, std::string_view address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Many names or addresses: forget those quiet for an hour, so the maps stay bounded.
  for (auto* map : {&by_name_, &by_address_}) {
    if (map->size() > 10000) {
      std::erase_if(*map, [&](const auto& entry) { return now - entry.second.last > std::chrono::hours(1); });
    }
  }
  for (auto [map, key] : {std::pair{&by_name_, name}, std::pair{&by_address_, address}}) {
    auto it = map->find(key);
    // A new entry starts at zero and is counted just below, so a first failure leaves it at 1.
    if (it == map->end()) it = map->emplace(std::string(key), Failures{}).first;
    it->second.count++;
    it->second.last = now;
  }
}

void LoginThrottle::succeeded(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = by_name_.find(name); it != by_name_.end()) by_name_.erase(it);
}
