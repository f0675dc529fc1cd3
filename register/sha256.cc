// SHA-256 through libsodium's crypto_hash_sha256.
#include "register/sha256.h"

#include <sodium.h>

#include <stdexcept>

std::string sha256_hex(const uint8_t* data, size_t size) {
  // Once per process, as libsodium asks before any other call (thread-safe).
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("SHA-256 failed: libsodium cannot be initialised");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data, size);
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * sizeof digest);
  for (unsigned char byte : digest) {
    text.push_back(HEX[byte >> 4]);
    text.push_back(HEX[byte & 0xF]);
  }
  return text;
}
