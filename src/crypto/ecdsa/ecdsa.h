// ECDSA over any curve that offers the generic curve operations.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"
#include "crypto/bigint/int.h"
#include "crypto/elliptic/curve.h"
#include "crypto/entropy/source.h"

namespace ecdsa {

using bigint::Int;

struct PublicKey {
  const elliptic::Curve* curve = nullptr;
  Int X, Y;
};

struct PrivateKey {
  PublicKey pub;
  Int D;  // secret
};

struct Signature {
  Int R, S;
};

// Signs the digest (cut to the bit length of N as the standard does) with a
// fresh random nonce from `rand`.
base::Result<Signature> Sign(entropy::Source& rand, const PrivateKey& key,
                             std::span<const uint8_t> digest);

// True for a valid signature of the digest.
bool Verify(const PublicKey& key, std::span<const uint8_t> digest, const Int& r, const Int& s);

}  // namespace ecdsa
