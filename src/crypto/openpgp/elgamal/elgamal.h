// ElGamal decryption of OpenPGP session keys (public-key algorithm 16).
#pragma once

#include "base/nullable.h"
#include "base/result.h"
#include "crypto/bigint/int.h"

namespace elgamal {

using bigint::Int;

struct PublicKey {
  Int G, P, Y;
};

struct PrivateKey {
  PublicKey pub;
  Int X;  // secret
};

// The message of the PKCS #1 v1.5 type-2 block (its leading zero byte absent)
// that c2 / c1^X mod P holds. Every bad block fails with one error.
base::Result<base::Bytes> Decrypt(const PrivateKey& key, const Int& c1, const Int& c2);

}  // namespace elgamal
