// The byte types of NaCl keys and signatures, and the texts that qualify
// signatures and derived keys.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/nullable.h"
#include "base/secret_bytes.h"

namespace libob {

// The key type byte of a key ID, which is also the key's algorithm number.
using AlgoType = int;
inline constexpr AlgoType kKIDNaclEddsa = 0x20;
inline constexpr AlgoType kKIDNaclDH = 0x21;

inline constexpr uint8_t kKIDVersion = 0x01;
inline constexpr uint8_t kKIDSuffix = 0x0a;
// Version, type, 32 key bytes, suffix.
inline constexpr size_t kNaclKIDSize = 35;

// SHA-512 and SHA-256 in the hash numbering of OpenPGP (RFC 4880).
inline constexpr int kHashPGPSha512 = 10;
inline constexpr int kHashPGPSha256 = 8;

using NaclSignature = std::array<uint8_t, 64>;

// An Ed25519 public key.
struct NaclSigningKeyPublic : std::array<uint8_t, 32> {
  // Whether sig is a valid signature of msg under this key.
  bool Verify(std::span<const uint8_t> msg, const NaclSignature& sig) const;
};

// An Ed25519 private key: the 32-byte seed followed by the public key.
class NaclSigningKeyPrivate : public base::SecretBytes<64> {
 public:
  using SecretBytes::SecretBytes;
  NaclSignature Sign(std::span<const uint8_t> msg) const;
};

// A Curve25519 public key.
using NaclDHKeyPublic = std::array<uint8_t, 32>;
// A Curve25519 private key.
using NaclDHKeyPrivate = base::SecretBytes<32>;
// A symmetric key derived from a secret.
using NaclSecretBoxKey = base::SecretBytes<32>;

// The domain prefix of a version-2 signature; usable when not empty and free
// of zero bytes.
class SignaturePrefix {
 public:
  SignaturePrefix() = default;
  explicit SignaturePrefix(std::string text) : text_(std::move(text)) {}

  bool IsValid() const { return !text_.empty() && text_.find('\0') == std::string::npos; }
  // The prefix, one zero byte, then msg: what a version-2 signature signs.
  base::Bytes Prefix(std::span<const uint8_t> msg) const;
  const std::string& String() const { return text_; }

 private:
  std::string text_;
};

// The reason texts of derived keys; at least 8 bytes each.
using EncryptionReason = std::string;
using DeriveReason = std::string;

}  // namespace libob
