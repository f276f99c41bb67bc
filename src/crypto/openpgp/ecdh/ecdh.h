// ECDH keys on a generic curve and the building blocks of OpenPGP public-key
// encryption with elliptic curves (RFC 6637): the one-pass key derivation, the
// AES key wrap of RFC 3394 and the padding of the wrapped session-key block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/nullable.h"
#include "base/result.h"
#include "crypto/bigint/int.h"
#include "crypto/elliptic/curve.h"
#include "crypto/entropy/source.h"
#include "crypto/hashes/hashes.h"

namespace ecdh {

using bigint::Int;

class PublicKey {
 public:
  const elliptic::Curve* curve = nullptr;
  Int X, Y;  // for Curve25519, X is the native u-coordinate and Y is 0

  const elliptic::CurveParams& Params() const { return curve->Params(); }
  bool IsOnCurve(const Int& x, const Int& y) const { return curve->IsOnCurve(x, y); }
  elliptic::Point ScalarMult(const Int& x, const Int& y, std::span<const uint8_t> k) const {
    return curve->ScalarMult(x, y, k);
  }
  elliptic::Point ScalarBaseMult(std::span<const uint8_t> k) const {
    return curve->ScalarBaseMult(k);
  }

  // The digest of 00 00 00 01, S padded on the left to the field's byte length,
  // and the parameter block; null when the hash kind is not available.
  base::Bytes KDF(std::span<const uint8_t> s, std::span<const uint8_t> param,
                  hashes::Kind hash) const;

  struct Encrypted {
    Int vx, vy;       // the ephemeral public point
    base::Bytes wrapped;
  };
  // Nothing in the system encrypts to these keys; here for completeness.
  base::Result<Encrypted> Encrypt(entropy::Source& rand, std::span<const uint8_t> param,
                                  std::span<const uint8_t> plaintext, hashes::Kind hash,
                                  size_t kek_len) const;
};

class PrivateKey {
 public:
  PublicKey pub;
  Int X;  // the secret scalar

  // X of the ephemeral point times the secret scalar, as minimal bytes.
  base::Bytes DecryptShared(const Int& x, const Int& y) const;
};

base::Result<base::Bytes> AESKeyWrap(std::span<const uint8_t> key,
                                     std::span<const uint8_t> plaintext);
base::Result<base::Bytes> AESKeyUnwrap(std::span<const uint8_t> key,
                                       std::span<const uint8_t> wrapped);

// PKCS #5 padding to a multiple of the block length (always at least one byte).
base::Bytes PadBuffer(std::span<const uint8_t> buffer, size_t block_len);
// The first data_len bytes when the rest is valid padding; none otherwise.
std::optional<base::Bytes> UnpadBuffer(std::span<const uint8_t> buffer, size_t data_len);

// The point of its wire form on the curve: the 0x40 form for Curve25519, the
// uncompressed form for the others.
std::optional<elliptic::Point> Unmarshal(const elliptic::Curve& curve,
                                         std::span<const uint8_t> data);

}  // namespace ecdh
