// Helpers shared by the files of the package.
#pragma once

#include "crypto/rsa/rsa.h"

namespace rsa {

// The public-key check at the start of validation and of every decryption.
base::Error checkPub(const PublicKey& pub);

// The modulus length in bytes.
inline size_t ModulusSize(const PublicKey& pub) { return (pub.N.BitLen() + 7) / 8; }

// Zeroes the front of dst and copies src behind it.
void copyWithLeftPad(std::span<uint8_t> dst, std::span<const uint8_t> src);

}  // namespace rsa
