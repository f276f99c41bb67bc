// DSA signatures (FIPS 186) on given domain parameters.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"
#include "crypto/bigint/int.h"
#include "crypto/entropy/source.h"

namespace dsa {

using bigint::Int;

struct PublicKey {
  Int P, Q, G, Y;
};

struct PrivateKey {
  PublicKey pub;
  Int X;  // secret
};

struct Signature {
  Int R, S;
};

// Signs the digest as given (callers cut it to the byte length of Q).
base::Result<Signature> Sign(entropy::Source& rand, const PrivateKey& key,
                             std::span<const uint8_t> digest);

bool Verify(const PublicKey& key, std::span<const uint8_t> digest, const Int& r, const Int& s);

}  // namespace dsa
