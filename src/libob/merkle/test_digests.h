// Hex digests by OpenSSL, for tests that recompute node hashes independently
// of the code under test.
#pragma once

#include <openssl/sha.h>

#include <span>
#include <string>
#include <string_view>

#include "protocol/oxbeam1/encoding.h"

namespace libob::testing {

inline std::string Sha256Hex(std::string_view text) {
  uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), d);
  return oxbeam1::HexEncode(std::span<const uint8_t>(d, sizeof d));
}

inline std::string Sha512Hex(std::string_view text) {
  uint8_t d[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const uint8_t*>(text.data()), text.size(), d);
  return oxbeam1::HexEncode(std::span<const uint8_t>(d, sizeof d));
}

}  // namespace libob::testing
