// Ed25519 signatures: pure Ed25519 with SHA-512, no context and no pre-hashing.
//
// Key generation and signing run in constant time with respect to the seed and
// every secret derived from it. Verification runs in variable time on public
// values only.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "crypto/ed25519/secret.h"
#include "crypto/entropy/source.h"
#include "crypto/signer/signer.h"

namespace ed25519 {

inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kPrivateKeySize = 64;
inline constexpr size_t kSignatureSize = 64;
inline constexpr size_t kSeedSize = 32;

// The encoding of the point A. The type does not fix the length; Verify checks it.
class PublicKey {
 public:
  PublicKey() = default;
  explicit PublicKey(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

  std::span<const uint8_t> bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

  friend bool operator==(const PublicKey& a, const PublicKey& b) { return a.bytes_ == b.bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The seed (bytes 0 to 31) followed by the public key (bytes 32 to 63). The type
// does not fix the length; Sign checks it. Its memory is wiped when released.
class PrivateKey : public signer::Signer {
 public:
  PrivateKey() = default;
  explicit PrivateKey(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

  std::span<const uint8_t> bytes() const { return {bytes_.data(), bytes_.size()}; }
  size_t size() const { return bytes_.size(); }

  // A placeholder: the key itself is never printed.
  std::string String() const { return "ed25519.PrivateKey{...}"; }

  friend bool operator==(const PrivateKey& a, const PrivateKey& b) {
    return base::ConstantTimeEqual(a.bytes(), b.bytes());
  }

  // A PublicKey copied from bytes 32 to 63. Stops on a key that is not 64 bytes.
  std::any Public() const override;

  // ed25519::Sign of this key and the message; `rand` is ignored. Fails when
  // opts name a hash function: Ed25519 signs messages, not digests.
  base::Result<base::Bytes> Sign(entropy::Source* rand, std::span<const uint8_t> message,
                                 const signer::Opts& opts) const override;

 private:
  std::vector<uint8_t, WipingAllocator<uint8_t>> bytes_;
};

struct KeyPair {
  PublicKey public_key;
  PrivateKey private_key;
};

// Signing was asked for a digest rather than a message.
class HashedMessageError : public base::ErrorBase {
 public:
  std::string Message() const override { return "ed25519: cannot sign hashed message"; }
};

// Reads exactly 32 bytes of seed from `rand` (the system's secure source when
// null) and derives the key pair from them alone. Gives the source's error, and
// no keys, when it fails or ends early.
base::Result<KeyPair> GenerateKey(entropy::Source* rand);

// The deterministic signature of the message. The public key in the signed hash
// is the key's second half as stored. Stops on a key that is not 64 bytes.
base::Bytes Sign(const PrivateKey& private_key, std::span<const uint8_t> message);

// True when the signature is valid for the message under the public key, whose
// bytes are hashed exactly as given. S is only checked for its top three bits,
// so S and S + L both pass while below 2^253. Any key that decodes is used,
// including the identity and points of small order. Stops on a public key that
// is not 32 bytes.
bool Verify(const PublicKey& public_key, std::span<const uint8_t> message,
            std::span<const uint8_t> signature);

}  // namespace ed25519
