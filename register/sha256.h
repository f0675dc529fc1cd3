// The SHA-256 of a byte string as 64 lower-case hex digits: the key by which
// the register stores each image and personality file once (libsodium).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

std::string sha256_hex(const uint8_t* data, size_t size);

template <typename Container>
std::string sha256_hex(const Container& bytes) {
  return sha256_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
