// What the tests compute with libsodium, as an implementation independent of
// ours: the default hash and Ed25519 verification. Test-only: it includes
// libsodium.
#pragma once

#include <sodium.h>

#include <array>
#include <span>
#include <string>
#include <vector>

#include "codec/testing/bytes.h"
#include "tarncrypto/signing.h"

namespace libtarn::testing {

// Type byte 1 and the SHA-256 of the bytes, in hex.
inline std::string DefaultHashHex(std::span<const uint8_t> bytes) {
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  std::vector<uint8_t> out{1};
  out.insert(out.end(), digest.begin(), digest.end());
  return codec::testing::Hex(out);
}

// The bytes a version-2 signature covers.
inline std::vector<uint8_t> ForTARN(std::span<const uint8_t> data) {
  std::vector<uint8_t> out(tarncrypto::kSignaturePrefixTARN.begin(), tarncrypto::kSignaturePrefixTARN.end());
  out.push_back(0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Whether the signature verifies over exactly these bytes with the Ed25519
// key inside its key ID (01 20 key 0a).
inline bool SodiumVerifies(const tarncrypto::SignatureInfo& sig, std::span<const uint8_t> signedBytes) {
  const base::Bytes kid = sig.VerifyingKey.KID().ToBytes();
  return kid.size() == 35 && sig.Signature.size() == crypto_sign_BYTES &&
         crypto_sign_verify_detached(sig.Signature.data(), signedBytes.data(), signedBytes.size(), kid.data() + 2) ==
             0;
}

}  // namespace libtarn::testing
