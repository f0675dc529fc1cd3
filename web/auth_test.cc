/*
 * Checks roles, password hashes, tokens and the login throttle through the public functions of
 * web/auth.h. The tests that use libsodium share a fixture that starts it first; the throttle
 * needs no such start and is tested without one. Time is handed to the throttle as an argument, so
 * hours pass without sleeping. Within the throttle test the steps build on one another: each
 * expectation depends on the failures recorded before it.
 */
#include "web/auth.h"

#include <gtest/gtest.h>

#include <set>

namespace {

class Auth : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so auth_init is also called repeatedly in one process. A
  // failed assertion here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(auth_init()); }
};

}  // namespace

TEST_F(Auth, RolesAreSmallSetsOfCapabilities) {
  EXPECT_EQ(role_capabilities(Role::viewer), CAN_VIEW);
  EXPECT_EQ(role_capabilities(Role::technician), CAN_VIEW | CAN_QUEUE | CAN_CANCEL);
  EXPECT_EQ(role_capabilities(Role::supervisor), CAN_VIEW | CAN_QUEUE | CAN_QUEUE_FLEET | CAN_CANCEL);
  // Each name must lead back to its role, which catches a role missing from role_from_name's list.
  for (Role r : {Role::viewer, Role::technician, Role::supervisor}) {
    EXPECT_EQ(role_from_name(role_name(r)), r);
  }
  EXPECT_EQ(role_from_name("admin"), std::nullopt);
  EXPECT_EQ(role_from_name("Viewer"), std::nullopt);
}

TEST_F(Auth, PasswordsAreKeptAsArgon2idHashesOnly) {
  std::string hash = password_hash("correct horse");
  ASSERT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_EQ(hash.find("correct horse"), std::string::npos);
  EXPECT_TRUE(password_verify(hash, "correct horse"));
  EXPECT_FALSE(password_verify(hash, "correct horsE"));
  EXPECT_FALSE(password_verify(hash, ""));
  // Salted: the same password hashes differently each time.
  EXPECT_NE(password_hash("correct horse"), hash);
  // Anything but an Argon2id hash is refused, a stored password in the clear too.
  EXPECT_FALSE(password_verify("correct horse", "correct horse"));
  EXPECT_FALSE(password_verify("", ""));
  std::string argon2i = hash;
  // Replaces the 10 characters of "$argon2id$" and leaves the rest, so the prefix alone must be
  // enough for refusal.
  argon2i.replace(0, 10, "$argon2i$");
  EXPECT_FALSE(password_verify(argon2i, "correct horse"));
}

TEST_F(Auth, TokensAreRandomAndStoredOnlyAsHashes) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; i++) {
    std::string t = new_token();
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding.
    EXPECT_EQ(t.size(), 43u);
    EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_TRUE(seen.insert(t).second);
  }
  std::string t = new_token();
  EXPECT_EQ(token_hash(t).size(), 64u);
  EXPECT_EQ(token_hash(t), token_hash(t));
  EXPECT_NE(token_hash(t), token_hash(new_token()));
  // The SHA-256 of "abc" (FIPS 180-2, appendix B.1).
  EXPECT_EQ(token_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Auth, FormTokensBelongToOneSession) {
  std::string a = new_token(), b = new_token();
  EXPECT_EQ(form_token(a), form_token(a));
  EXPECT_NE(form_token(a), form_token(b));
  EXPECT_NE(form_token(a), a);
  EXPECT_TRUE(tokens_equal(form_token(a), form_token(a)));
  EXPECT_FALSE(tokens_equal(form_token(a), form_token(b)));
  EXPECT_FALSE(tokens_equal("", ""));
  // Five characters are too short to serve as a key for the keyed hash.
  EXPECT_EQ(form_token("short"), "");
}

TEST(LoginThrottle, WaitsDoubleAfterThreeFailuresPerNameAndPerAddress) {
  using std::chrono::seconds;
  LoginThrottle throttle;
  auto t0 = LoginThrottle::Clock::time_point{} + std::chrono::hours(10);
  for (int i = 0; i < 3; i++) {
    // Asked before each failure is recorded, so the counts seen are 0, 1 and 2, all still free.
    EXPECT_EQ(throttle.wait("ann", "10.0.0.1", t0), seconds(0));
    throttle.failed("ann", "10.0.0.1", t0);
  }
  EXPECT_EQ(throttle.wait("ann", "10.0.0.1", t0), seconds(1));
  // The name is held from any address, the address for any name.
  EXPECT_EQ(throttle.wait("ann", "10.0.0.2", t0), seconds(1));
  EXPECT_EQ(throttle.wait("bob", "10.0.0.1", t0), seconds(1));
  // Neither bob nor this address has a failure: asking for a wait records nothing.
  EXPECT_EQ(throttle.wait("bob", "10.0.0.2", t0), seconds(0));
  // The wait is over at exactly its last instant, not just after it.
  EXPECT_EQ(throttle.wait("ann", "10.0.0.1", t0 + seconds(1)), seconds(0));
  // The fourth failure doubles the wait to 2 s, counted from this failure and not from the first.
  throttle.failed("ann", "10.0.0.1", t0 + seconds(1));
  EXPECT_EQ(throttle.wait("ann", "10.0.0.1", t0 + seconds(1)), seconds(2));
  auto t = t0 + seconds(1);
  // Brings the count to 24, far past the point where doubling stops, so the wait must stay at the
  // limit.
  for (int i = 0; i < 20; i++) throttle.failed("ann", "10.0.0.1", t);
  EXPECT_EQ(throttle.wait("ann", "10.0.0.1", t), LoginThrottle::MAX_WAIT);
  // A good password clears the name, not the address.
  throttle.succeeded("ann");
  EXPECT_EQ(throttle.wait("ann", "10.0.0.2", t), seconds(0));
  EXPECT_EQ(throttle.wait("ann", "10.0.0.1", t), LoginThrottle::MAX_WAIT);
  // An address quiet for an hour starts again.
  EXPECT_EQ(throttle.wait("cat", "10.0.0.1", t + std::chrono::minutes(61)), seconds(0));
}
